/*
 * Checks the PathText string helpers against tables of inputs and expected outputs. The helpers
 * cover the last component and its removal, the extension and its removal, appending, splitting
 * and rejoining, and tilde expansion and abbreviation. Each table runs through a loop that reports
 * the failing input with the mismatch, so one test shows every broken row instead of stopping at
 * the first. The tilde test sets HOME for its cases and writes the earlier value back at the end.
 */
#include "PathText.h"

#include <gtest/gtest.h>

namespace {

// One row of a single-argument table: the UTF-8 input and the UTF-8 text the function must return
// for it.
struct OneArgumentCase
{
    const char *path;
    const char *expected;
};

// Runs f on each row and tags any failure with the function's name and the quoted input, so a
// failing row can be found from the message alone.
void expectEach(const char *function, QString (*f)(const QString &), std::initializer_list<OneArgumentCase> cases)
{
    for (const OneArgumentCase &c : cases)
        EXPECT_EQ(f(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected)) << function << "(\"" << c.path << "\")";
}

TEST(PathText, LastPathComponent)
{
    expectEach("lastPathComponent", PathText::lastPathComponent,
               {
                   {"", ""},
                   {"/", "/"},
                   {"//", "/"},
                   {"name", "name"},
                   {"/a/b", "b"},
                   {"/a/b/", "b"},
                   {"/a/b//", "b"},
                   {"a//b", "b"},
                   {"/a/Ünïcode name.eml", "Ünïcode name.eml"},
                   {"/a/.hidden", ".hidden"},
               });
}

TEST(PathText, DeletingLastPathComponent)
{
    // Removing the last component from a bare name leaves an empty text, but from a single
    // root-level name it leaves "/". The root survives, while a relative prefix does not.
    expectEach("deletingLastPathComponent", PathText::deletingLastPathComponent,
               {
                   {"", ""},
                   {"/", "/"},
                   {"name", ""},
                   {"name/", ""},
                   {"/a", "/"},
                   {"/a/", "/"},
                   {"/a/b", "/a"},
                   {"/a/b/", "/a"},
                   {"/a/b//", "/a"},
                   {"a/b", "a"},
               });
}

TEST(PathText, PathExtension)
{
    expectEach("pathExtension", PathText::pathExtension,
               {
                   {"", ""},
                   {"/", ""},
                   {"mail.eml", "eml"},
                   {"/a/mail.emlx", "emlx"},
                   {"/a/archive.tar.gz", "gz"},
                   {"/a/.eml", ""},        // a leading dot hides a file, it begins no extension
                   {"/a/..eml", "eml"},
                   {"/a/name.", ""},
                   {"/a.d/name", ""},      // a dot in a folder's name is not the file's
                   {"/a/box.mbox/", ""},   // a trailing separator: no name after it
                   {"/a/Überweisung.PDF", "PDF"},
               });
}

TEST(PathText, DeletingPathExtension)
{
    expectEach("deletingPathExtension", PathText::deletingPathExtension,
               {
                   {"", ""},
                   {"/", "/"},
                   {"mail.eml", "mail"},
                   {"/a/Box.mbox/Messages/1.partial.emlx", "/a/Box.mbox/Messages/1.partial"},
                   {"/a/archive.tar.gz", "/a/archive.tar"},
                   {"/a/.eml", "/a/.eml"},
                   {"/a/name.", "/a/name"},
                   {"/a.d/name", "/a.d/name"},
                   {"/a/box.mbox/", "/a/box.mbox/"},
               });
}

TEST(PathText, AppendingPathComponent)
{
    struct Case
    {
        const char *base;
        const char *component;
        const char *expected;
    };
    // Separators where base and component meet collapse to one, and an empty side leaves the other
    // unchanged. The ".." row shows the result is built from text alone.
    const Case cases[] = {
        {"", "", ""},
        {"", "b", "b"},
        {"a", "", "a"},
        {"/", "", "/"},
        {"/", "b", "/b"},
        {"a", "b", "a/b"},
        {"a/", "b", "a/b"},
        {"a", "/b", "a/b"},
        {"a//", "//b//", "a/b"},
        {"/a", "b/c", "/a/b/c"},
        {"/a", "2013/7", "/a/2013/7"},
        {"a", "..", "a/.."}, // text only: nothing is resolved
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathText::appendingPathComponent(QString::fromUtf8(c.base), QString::fromUtf8(c.component)),
                  QString::fromUtf8(c.expected))
            << "\"" << c.base << "\" + \"" << c.component << "\"";
}

TEST(PathText, ComponentsAndBack)
{
    struct Case
    {
        const char *path;
        QStringList components;
        const char *rejoined;
    };
    // Each row gives the components a path splits into and the path they rejoin to. A leading
    // separator becomes its own "/" component, and repeated or trailing separators vanish, so
    // rejoining normalises the input rather than restoring it.
    const Case cases[] = {
        {"", {}, ""},
        {"/", {"/"}, "/"},
        {"a", {"a"}, "a"},
        {"/a//b/", {"/", "a", "b"}, "/a/b"},
        {"a/b/c", {"a", "b", "c"}, "a/b/c"},
        {"//a", {"/", "a"}, "/a"},
    };
    for (const Case &c : cases) {
        const QStringList components = PathText::pathComponents(QString::fromUtf8(c.path));
        EXPECT_EQ(components, c.components) << c.path;
        EXPECT_EQ(PathText::pathWithComponents(components), QString::fromUtf8(c.rejoined)) << c.path;
    }
}

// The one "~" of both programs: only a leading "~" alone or before "/" is the home folder.
TEST(PathText, TildeExpandsAndAbbreviatesTheHomeFolderOnly)
{
    // HOME is saved here and written back at the end so later tests see the environment they
    // started with. The expected texts below depend on the value set next.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", "/home/ann");
    struct Case
    {
        const char *path;
        const char *expanded;
        const char *abbreviated;
    };
    const Case cases[] = {
        {"~", "/home/ann", "~"},
        {"~/Mail", "/home/ann/Mail", "~/Mail"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/Store/WQ2", "/home/ann/Store/WQ2", "~/Store/WQ2"},
        {"/home/anna/x", "/home/anna/x", "/home/anna/x"},  // a sibling whose name begins alike
        {"~bob/x", "~bob/x", "~bob/x"},                     // another user's home is not ours to guess
        {"/srv/a~/b", "/srv/a~/b", "/srv/a~/b"},
        {"", "", ""},
    };
    // Every row checks both directions on the same input. Expansion touches only a leading tilde,
    // and abbreviation only a path equal to HOME or below it at a separator.
    for (const Case &c : cases) {
        EXPECT_EQ(PathText::expandingTildeInPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.expanded)) << c.path;
        EXPECT_EQ(PathText::abbreviatingWithTildeInPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.abbreviated)) << c.path;
    }
    // With "/" as the home folder nothing is abbreviated.
    qputenv("HOME", "/");
    EXPECT_EQ(PathText::abbreviatingWithTildeInPath(QStringLiteral("/srv")), QStringLiteral("/srv"));
    qputenv("HOME", savedHome);
}

} // namespace
