// quillmoor-pdf-helper: parses PDFs for the application in a process of its own, so that a PDF
// that crashes or hangs the parser takes down only this process. Reads one JSON request per
// line on standard input and writes one JSON answer per line on standard output (the protocol
// is described in PdfHelperClient.h). Runs until its standard input closes.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <poppler-qt6.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The text of one document is capped, so that one huge PDF cannot fill the index.
constexpr qsizetype kMaxText = 4 * 1024 * 1024;

// With QUILLMOOR_PDF_HELPER_TEST_HOOKS=1, a file whose first kilobytes hold one of these markers
// makes the helper crash or hang, which is how the tests exercise the client's recovery.
void testHooks(const QString &path)
{
    static const bool enabled = qEnvironmentVariable("QUILLMOOR_PDF_HELPER_TEST_HOOKS") == QLatin1String("1");
    if (!enabled)
        return;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = f.read(4096);
    if (head.contains("quillmoor-test-crash"))
        std::abort();
    if (head.contains("quillmoor-test-hang"))
        for (;;)
            ::pause();
}

QJsonObject failure(const QString &error)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

// The unlocked PDF at path; null, with the reason in error, when it cannot be read.
std::unique_ptr<Poppler::Document> openDocument(const QString &path, QString &error)
{
    testHooks(path);
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document) {
        error = QStringLiteral("not a PDF");
        return nullptr;
    }
    if (document->isLocked()) {
        error = QStringLiteral("locked");
        return nullptr;
    }
    return document;
}

QJsonObject textCommand(const QJsonObject &request)
{
    const QString path = request.value(QStringLiteral("path")).toString();
    if (path.isEmpty())
        return failure(QStringLiteral("no path"));
    QString error;
    std::unique_ptr<Poppler::Document> document = openDocument(path, error);
    if (!document)
        return failure(error);
    QJsonObject info;
    for (const char *key : {"Title", "Subject", "Author", "Creator"}) {
        const QString value = document->info(QString::fromLatin1(key));
        if (!value.isEmpty())
            info.insert(QString::fromLatin1(key), value);
    }
    const QString keywords = document->info(QStringLiteral("Keywords"));
    if (!keywords.isEmpty()) {
        QJsonArray list;
        for (const QString &k : keywords.split(QLatin1Char(','))) {
            const QString t = k.trimmed();
            if (!t.isEmpty())
                list.append(t);
        }
        info.insert(QStringLiteral("Keywords"), list);
    }
    QString text;
    for (int i = 0; i < document->numPages() && text.size() < kMaxText; ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += page->text(QRectF());
    }
    if (text.size() > kMaxText)
        text.truncate(kMaxText);
    // Typeset text holds ligatures ("ﬁ") and other presentation forms; searching wants the
    // letters they stand for.
    text = text.normalized(QString::NormalizationForm_KC);
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("info"), info}, {QStringLiteral("text"), text}};
}

// The largest edge a thumbnail may ask for.
constexpr int kMaxThumbnailEdge = 2048;

// A page of the PDF drawn to fit a square of "size" pixels, as a PNG in base64.
QJsonObject thumbnailCommand(const QJsonObject &request)
{
    const QString path = request.value(QStringLiteral("path")).toString();
    const int size = request.value(QStringLiteral("size")).toInt(0);
    const int pageIndex = request.value(QStringLiteral("page")).toInt(0);
    if (path.isEmpty())
        return failure(QStringLiteral("no path"));
    if (size < 1 || size > kMaxThumbnailEdge)
        return failure(QStringLiteral("bad size"));
    QString error;
    std::unique_ptr<Poppler::Document> document = openDocument(path, error);
    if (!document)
        return failure(error);
    if (pageIndex < 0 || pageIndex >= document->numPages())
        return failure(QStringLiteral("no such page"));
    std::unique_ptr<Poppler::Page> page = document->page(pageIndex);
    if (!page)
        return failure(QStringLiteral("no such page"));
    const QSizeF points = page->pageSizeF();
    if (points.isEmpty())
        return failure(QStringLiteral("empty page"));
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // Points are 1/72 inch: the resolution that makes the page's longer side `size` pixels.
    const double dpi = 72.0 * size / std::max(points.width(), points.height());
    QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull())
        return failure(QStringLiteral("not drawn"));
    if (image.width() > size || image.height() > size)
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return failure(QStringLiteral("not encoded"));
    return QJsonObject{{QStringLiteral("ok"), true},
                       {QStringLiteral("pages"), document->numPages()},
                       {QStringLiteral("png"), QString::fromLatin1(png.toBase64())}};
}

QJsonObject answer(const QJsonObject &request)
{
    const QString command = request.value(QStringLiteral("command")).toString();
    if (command == QLatin1String("text"))
        return textCommand(request);
    if (command == QLatin1String("thumbnail"))
        return thumbnailCommand(request);
    if (command == QLatin1String("ping"))
        return QJsonObject{{QStringLiteral("ok"), true}};
    return failure(QStringLiteral("unknown command"));
}

void quiet(const QString &, const QVariant &) {}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Poppler::setDebugErrorFunction(quiet, QVariant());
    std::signal(SIGPIPE, SIG_DFL);
    // Answers go to a descriptor of their own; whatever a library prints on standard output goes
    // to standard error instead, so that it cannot garble an answer.
    const int answerFd = ::dup(1);
    ::dup2(2, 1);
    FILE *answers = ::fdopen(answerFd, "w");
    if (!answers)
        return 1;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        QJsonObject reply = doc.isObject() ? answer(doc.object()) : failure(QStringLiteral("not a request"));
        if (doc.isObject() && doc.object().contains(QStringLiteral("id")))
            reply.insert(QStringLiteral("id"), doc.object().value(QStringLiteral("id")));
        const QByteArray out = QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), answers);
        std::fflush(answers);
    }
    return 0;
}
