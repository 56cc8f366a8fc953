#pragma once
// Internal to the message reader: ownership of GMime objects and the few part queries that
// MailMessage and MimePart share. Not for use outside platform/.

#include "MimePart.h"

#include <QByteArray>
#include <QString>

// GLib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gmime/gmime.h>
#pragma pop_macro("signals")

namespace platform::gmime {

// Shares one reference of a GObject (GMime objects, streams, parsers). Copying takes a
// reference, destruction gives it up.
template <class T>
class Ref
{
public:
    Ref() = default;
    static Ref adopt(T *p) { Ref r; r.p_ = p; return r; }
    static Ref retain(T *p)
    {
        if (p)
            g_object_ref(p);
        return adopt(p);
    }
    Ref(const Ref &o) : p_(o.p_) { if (p_) g_object_ref(p_); }
    Ref(Ref &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref &operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { if (p_) g_object_unref(p_); }
    T *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

// GMime is set up once per process; the parser options are shared and never change after.
void ensureInitialised();
GMimeParserOptions *parserOptions();

// Frees a string GMime hands over.
struct GFreeDeleter
{
    void operator()(char *p) const { g_free(p); }
};
QString takeUtf8(char *p);

// Deepest nesting of multiparts that the reader looks into: far beyond what mail programs make
// (a handful), and shallow enough for the walks over the parts to stay within a thread's stack.
inline constexpr int kMaxDepth = 1000;

// Whether a part lies more than `depth` multiparts below o (o itself at depth 0): parts the
// walks above that depth never reach. Walks without recursion, so any depth is safe.
bool hasPartsDeeperThan(GMimeObject *o, int depth);

bool isType(GMimeObject *o, const char *type, const char *subtype);
bool isMultipart(GMimeObject *o);
bool isLeafPart(GMimeObject *o);     // a GMimePart (not multipart, not message/rfc822)
bool isMessagePart(GMimeObject *o);  // message/rfc822 and the like
// Content-Disposition "attachment" (compared without regard to case).
bool hasAttachmentDisposition(GMimeObject *o);
QByteArray contentTypeParameter(GMimeObject *o, const char *name);
QString mimeTypeName(GMimeObject *o); // "image/png", lower case

// The body of a part decoded from its transfer coding (base64 tolerant of missing padding and
// stray characters; quoted-printable and uuencode through GMime). A message/rfc822 part gives
// the attached message as it stands; a multipart its prologue.
QByteArray decodedBytes(GMimeObject *o);

// decodedBytes as text: text parts through their charset (decodeMailText), others as UTF-8
// when valid, else ISO Latin 1.
QString decodedText(GMimeObject *o);

// The multipart's prologue text.
QString prologueText(GMimeObject *o);

} // namespace platform::gmime

struct MimePart::Node
{
    platform::gmime::Ref<GMimeObject> object;
};
