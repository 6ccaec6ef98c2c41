// Catalogue HTML shown in labels and message boxes loads nothing: no file is opened and no
// request leaves, whatever the images and style sheets in it point at.
#include "gui/build_row_widget.h"
#include "gui/message_dialogs.h"
#include "gui/rich_text.h"
#include "support/loopback_server.h"
#include "support/modal.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace jov;
using namespace jov::test;

namespace {

// Names of the files in one folder that were opened since the watch began (Linux only).
class OpenWatch {
public:
    // Starts the watch at construction, so only later opens count; the probe written in
    // initTestCase is never among them. Off Linux _fd stays -1 and works() answers false.
    explicit OpenWatch(const QString& folder)
    {
#ifdef Q_OS_LINUX
        _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (_fd >= 0)
            inotify_add_watch(_fd, QFile::encodeName(folder).constData(), IN_OPEN);
#else
        Q_UNUSED(folder);
#endif
    }
    ~OpenWatch()
    {
#ifdef Q_OS_LINUX
        if (_fd >= 0)
            ::close(_fd);
#endif
    }
    bool works() const
    {
        return _fd >= 0;
    }
    // Drains the queue, so each call returns just the opens since the previous one, repeats
    // included. Off Linux the list is always empty, which is why callers look at works() first.
    QStringList opened()
    {
        QStringList names;
#ifdef Q_OS_LINUX
        // The buffer is read through an inotify_event pointer, so it must have that type's
        // alignment.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            // IN_NONBLOCK makes this return -1 once the queue is empty, which ends the loop. A
            // blocking descriptor would hang here whenever nothing was opened, the very result
            // most rows expect.
            const ssize_t n = ::read(_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                // An event for the watched folder itself carries no name, so merely opening the
                // folder does not count as opening a file.
                if (ev->len)
                    names << QString::fromUtf8(ev->name);
                // Records vary in length: a fixed header, then len bytes of padded name. Stepping
                // by the header alone would take name bytes for the next event.
                at += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
#endif
        return names;
    }

private:
    int _fd = -1;
};

// Stands in for a document that can load: every resource the base class asks for lands in
// loadResource, which counts it and hands back nothing.
struct Counted : QTextDocument {
    int requests = 0;
    QVariant loadResource(int, const QUrl&) override
    {
        ++requests;
        return {};
    }
};

// Text in table cells is made of blocks too, and next() passes through them all, so an image
// nested in a table is found.
bool has_image(const QTextDocument& doc)
{
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return true;
    return false;
}

QByteArray png_bytes()
{
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

} // namespace

class TestRichText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before any data function, and loads_nothing_data() needs both the probe's
    // path and the server's address. File and routes hold real content, so a load that slipped
    // through would succeed and be noticed.
    void initTestCase();
    void loads_nothing_data();
    void loads_nothing();
    void unfiltered_label_would_open_the_file();
    void links_and_plain_markup_stay();
    void long_word_wraps_data();
    void long_word_wraps();
    void address_breaks_only_at_a_slash_data();
    void address_breaks_only_at_a_slash();

private:
    QTemporaryDir _dir;
    QString _probe;
    LoopbackServer _server;
};

void TestRichText::initTestCase()
{
    QVERIFY(_dir.isValid());
    _probe = _dir.filePath(QStringLiteral("probe.png"));
    QFile f(_probe);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(png_bytes());
    f.close();
    QVERIFY(_server.start());
    _server.set_route(QStringLiteral("/x.png"), Route::ok(Body::bytes(png_bytes())));
    _server.set_route(QStringLiteral("/x.css"), Route::ok(Body::bytes("body{color:red}")));
}

void TestRichText::loads_nothing_data()
{
    QTest::addColumn<QString>("html");
    const QString file_url = QUrl::fromLocalFile(_probe).toString();
    const QString web = _server.url(QStringLiteral("/x.png")).toString();
    const QString css = _server.url(QStringLiteral("/x.css")).toString();
    // Carries the picture inside the address, so neither the folder watch nor the server could
    // notice it; the request count and has_image() have to.
    const QString data
        = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png_bytes().toBase64());

    QTest::newRow("file url image") << QStringLiteral("a<img src=\"%1\">b").arg(file_url);
    QTest::newRow("share image") << QStringLiteral("<img src=\"file://host/share/x\">");
    QTest::newRow("bare path image") << QStringLiteral("<p>x<img src='%1'></p>").arg(_probe);
    QTest::newRow("web image") << QStringLiteral("<img src=\"%1\" width=10>").arg(web);
    QTest::newRow("data image") << QStringLiteral("<b>x</b><img src=\"%1\">").arg(data);
    // A space after the bracket, capitals, a line break and an unquoted address: a search for the
    // literal "<img " misses this one.
    QTest::newRow("odd spelling") << QStringLiteral("<p>x< IMG\nSRC=%1 ></p>").arg(file_url);
    // The first > sits inside a quoted attribute. A filter that ended the tag there would leave
    // the src part behind as text.
    QTest::newRow("quoted >") << QStringLiteral("<img alt=\">\" src=\"%1\">t").arg(file_url);
    QTest::newRow("css background")
        << QStringLiteral("<p style=\"background-image:url(%1)\">x</p>").arg(file_url);
    QTest::newRow("table background")
        << QStringLiteral("<table><tr><td background=\"%1\">x</td></tr></table>").arg(_probe);
    QTest::newRow("linked style sheet") << QStringLiteral(
        "<html><head><link rel=stylesheet href=\"%1\"></head><body>x</body></html>")
                                               .arg(css);
    QTest::newRow("style import") << QStringLiteral("<style>@import url(%1);</style>x").arg(css);
    QTest::newRow("body background")
        << QStringLiteral("<body background=\"%1\">x</body>").arg(_probe);
}

// Checks two levels: the filtered string parsed by a counting document, then the raw html given to
// the widgets, which have to do the filtering themselves.
void TestRichText::loads_nothing()
{
    QFETCH(QString, html);
    OpenWatch watch(_dir.path());
    // On Linux a dead watch must fail the test, since its empty list would look like success.
    // Elsewhere the file check proves nothing and the other checks carry the row.
    QVERIFY(watch.works() || !QSysInfo::kernelType().contains(QLatin1String("linux")));
    // The server is shared by all rows, so requests left from an earlier one would be blamed on
    // this one.
    _server.clear_requests();

    const QString shown = html_without_resources(html);
    Counted doc;
    doc.setHtml(shown);
    QCOMPARE(doc.requests, 0);
    // A parsed image may not be requested until layout, so a zero count alone would not show that
    // it is gone.
    QVERIFY(!has_image(doc));

    // The real widgets, painted: the message box and both labels of a build row.
    SeenBox seen;
    // Has to be set up before the box is shown. The grab paints the box, and so lays out its text,
    // before accept() closes it.
    answer_modal_boxes(this, &seen, [](QMessageBox* box) {
        box->grab();
        box->accept();
    });
    show_html_message_box(nullptr, QStringLiteral("Title"), html);
    // Without a box on screen, the absence of loads would say nothing about it.
    QCOMPARE(seen.count, 1);
    BuildRowWidget row(html, html, false, true, false);
    row.resize(600, 80);
    row.grab();
    QLabel details;
    details.setTextFormat(Qt::RichText);
    set_untrusted_label_text(&details, html);
    details.grab();

    QCOMPARE(watch.opened(), QStringList());
    QCOMPARE(_server.requests().size(), 0);
}

void TestRichText::unfiltered_label_would_open_the_file()
{
    // The watch sees what an unfiltered label does, so the test above can fail.
    OpenWatch watch(_dir.path());
    if (!watch.works())
        QSKIP("no inotify on this system");
    QLabel raw;
    raw.setTextFormat(Qt::RichText);
    raw.setText(QStringLiteral("<img src=\"%1\">").arg(QUrl::fromLocalFile(_probe).toString()));
    raw.grab();
    // Looks for the name instead of comparing whole lists, as one image may be opened more than
    // once.
    QVERIFY(watch.opened().contains(QStringLiteral("probe.png")));
}

void TestRichText::links_and_plain_markup_stay()
{
    const QString html
        = QStringLiteral("See <a href=\"https://x.test/notes\">notes</a><br><b>bold</b>");
    QCOMPARE(html_without_resources(html), html);
    // Links keep their web-only rule in the box.
    QVERIFY(is_openable_message_link(QUrl(QStringLiteral("https://x.test/notes"))));
    QVERIFY(!is_openable_message_link(QUrl(QStringLiteral("file://host/share/x"))));
    // Markup that cannot be kept safely becomes its plain text.
    QCOMPARE(html_without_resources(QStringLiteral("<td background=x>a &amp; b</td>")),
        QStringLiteral("a &amp; b"));
}

void TestRichText::long_word_wraps_data()
{
    QTest::addColumn<QString>("html");
    // 300 letters with no break opportunity, far wider than the 400 pixels used in the test.
    const QString word(300, QLatin1Char('w'));
    QTest::newRow("bare") << QStringLiteral("Get the new one: ") + word;
    QTest::newRow("in a link")
        << QStringLiteral("Get <a href=\"https://x.test/%1\">%1</a> &amp; go.").arg(word);
    // The word touches character references on both sides. A break put inside "&amp;" or "&lt;"
    // would change the plain text and fail the comparison.
    QTest::newRow("with references") << QStringLiteral("a&amp;b") + word + QStringLiteral("&lt;");
}

void TestRichText::long_word_wraps()
{
    QFETCH(QString, html);
    const QString broken = with_long_word_breaks(html, true);
    // Wrapped at word boundaries only, as a message box's label wraps.
    QTextOption words;
    words.setWrapMode(QTextOption::WordWrap);
    QTextDocument before;
    before.setDefaultTextOption(words);
    before.setHtml(html);
    QTextDocument after;
    after.setDefaultTextOption(words);
    after.setHtml(broken);
    // The reader sees the same text and the same links; only the breaks are new.
    QCOMPARE(after.toPlainText().remove(QChar(0x200B)), before.toPlainText());
    QCOMPARE(after.toHtml().count(QStringLiteral("href=")),
        before.toHtml().count(QStringLiteral("href=")));
    // Laid out at a box's width, nothing runs past its edge.
    before.setTextWidth(400);
    after.setTextWidth(400);
    // Proves that the unbroken text does overflow; otherwise the next check could pass without any
    // breaks being added.
    QVERIFY(before.idealWidth() > 400);
    QVERIFY2(after.idealWidth() <= 400, qPrintable(QString::number(after.idealWidth())));
}

void TestRichText::address_breaks_only_at_a_slash_data()
{
    QTest::addColumn<int>("width");
    for (const int width : { 40, 70, 100, 140, 200, 260 })
        QTest::addRow("%d pixels", width) << width;
}

// Lays the text out at a given width and checks where the lines end, not whether they fit: a piece
// without a permitted break may stick out at narrow widths.
void TestRichText::address_breaks_only_at_a_slash()
{
    QFETCH(int, width);
    const QString address
        = QStringLiteral("http://catalogue.jov-example.invalid/v2/content/manifest.json");
    const QString text = QStringLiteral("Details: Connection refused (%1)").arg(address);
    const QString shown = addresses_break_at_slashes(text);
    // U+2060, the word joiner, is invisible and forbids a break. Taking the joiners out must give
    // back the original text exactly; the copy keeps shown intact for the layout.
    QCOMPARE(QString(shown).remove(QChar(0x2060)), text);
    QTextLayout layout(shown, QApplication::font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it must be set before textStart() and
        // textLength() are read.
        line.setLineWidth(width);
        // Joiners are dropped so that the line lengths add up to offsets in text, which has none.
        lines << shown.mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
    }
    layout.endLayout();
    const qsizetype start = text.indexOf(address);
    qsizetype at = 0;
    // The last line is left out because its end is the end of the text, not a break.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        at += lines.at(i).size();
        // A break inside the address comes right after one of its path's slashes.
        if (at > start && at < start + address.size()) {
            QVERIFY2(text.at(at - 1) == u'/', qPrintable(lines.join(QLatin1Char('|'))));
            QVERIFY2(at > start + 7, qPrintable(lines.join(QLatin1Char('|'))));
        }
    }
}

// Creates the QApplication that the widgets and QApplication::font() need, then runs the slots.
QTEST_MAIN(TestRichText)
#include "tst_rich_text.moc"
