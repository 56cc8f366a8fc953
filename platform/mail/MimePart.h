#pragma once
// One MIME part of a loaded message (see MailMessage::mimeTree). A MimePart is a cheap,
// copyable handle: it shares the parsed part with the message, and stays valid after the
// message it came from is gone.

#include <QString>
#include <memory>
#include <optional>

class MimePart
{
public:
    // The number of direct sub-parts: those of a multipart, 0 for every other part (a
    // multipart whose boundary never occurs has no sub-parts either; its text is its prologue).
    int partCount() const;

    // The direct sub-part at a 0-based index; none when the index is outside 0..partCount()-1.
    std::optional<MimePart> partAt(int index) const;

    // Whether the content type is multipart/mixed (compared without regard to case).
    bool isMixedMultipart() const;

    // Whether the content type is text/plain; a part without a Content-Type field counts as
    // text/plain, as the MIME default says.
    bool isTextPlain() const;

    // The body decoded from its transfer coding (base64, quoted-printable, uuencode), as text:
    // text parts through their character set (see platform::decodeMailText), other parts read
    // as UTF-8 where valid, else as ISO Latin 1. A multipart gives its prologue text. Empty when
    // there is no body. Never fails.
    QString decodedBody() const;

    struct Node;
    explicit MimePart(std::shared_ptr<const Node> node);

private:
    std::shared_ptr<const Node> d;
};
