/*
 * Wraps a shared node that holds nothing. Every query reports no children, no multipart or
 * plain-text type, and an empty body.
 */
#include "MimePart.h"

struct MimePart::Node
{
};

MimePart::MimePart(std::shared_ptr<const Node> node) : d(std::move(node)) {}

int MimePart::partCount() const { return 0; }

std::optional<MimePart> MimePart::partAt(int) const { return std::nullopt; }

bool MimePart::isMixedMultipart() const { return false; }

bool MimePart::isTextPlain() const { return false; }

QString MimePart::decodedBody() const { return QString(); }
