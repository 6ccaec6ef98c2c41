// The system's SHA-256 against the published test vectors and against Qt's own implementation,
// fed in pieces of every awkward size, and over files.
#include "core/install/sha256_digest.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace jov;

class TestSha256Digest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void vectors_data();
    void vectors();
    void pieces_data();
    void pieces();
    void files_data();
    void files();
};

// The digests are known values written out in lower-case hex, so these rows do not depend on a
// second implementation.
void TestSha256Digest::vectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("hex");
    // FIPS 180-2 appendix B and the empty message.
    QTest::newRow("empty")
        << QByteArray()
        << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray(
        "abc") << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The message has 56 bytes. Padding adds at least 9 (one marker byte and an 8-byte length),
    // which makes 65 and no longer fits one 64-byte block.
    QTest::newRow("two blocks")
        << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
        << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("a million a") << QByteArray(1000000,
        'a') << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestSha256Digest::vectors()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, hex);
    Sha256Digest digest;
    digest.add(input.constData(), input.size());
    QCOMPARE(digest.hex(), hex);
}

void TestSha256Digest::pieces_data()
{
    QTest::addColumn<int>("piece"); // bytes per add()
    // SHA-256 works on 64-byte blocks, and 56 is the first length whose padding needs another one,
    // so the sizes sit on both sides of these two limits. The largest still splits the 300000
    // bytes, into 262144 and 37856.
    for (int piece : { 1, 3, 55, 56, 63, 64, 65, 4096, 262144 })
        QTest::newRow(qPrintable(QString::number(piece))) << piece;
}

void TestSha256Digest::pieces()
{
    QFETCH(int, piece);
    QByteArray data(300000, Qt::Uninitialized);
    // Seeded with the piece size: each row has its own data, the same on every run.
    QRandomGenerator rng { quint32(piece) };
    for (char& c : data)
        c = char(rng.generate());
    Sha256Digest digest;
    // The last piece may be shorter. With 4096 there are 73 full pieces (299008 bytes) and a rest
    // of 992.
    for (qsizetype at = 0; at < data.size(); at += piece)
        digest.add(data.constData() + at, std::min<qsizetype>(piece, data.size() - at));
    QCOMPARE(digest.hex(), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

void TestSha256Digest::files_data()
{
    QTest::addColumn<qint64>("size");
    QTest::newRow("empty file") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("exactly one read piece") << (qint64(1) << 20);
    // The plus binds tighter than the streaming operator, so the row's value is 1048576 + 7 =
    // 1048583.
    QTest::newRow("a piece and a bit") << (qint64(1) << 20) + 7;
    QTest::newRow("several pieces") << qint64(5 * 1048576 + 12345);
}

void TestSha256Digest::files()
{
    QFETCH(qint64, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator rng { quint32(size) };
    for (char& c : data)
        c = char(rng.generate());
    QFile file(dir.filePath(QStringLiteral("f")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), size);
    // Closing writes out what is still buffered; the digest below reads the file through its name.
    file.close();
    QCOMPARE(file_sha256(file.fileName()),
        QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    // A file that is not there has no digest, rather than the digest of nothing.
    QCOMPARE(file_sha256(dir.filePath(QStringLiteral("missing"))), QByteArray());
}

QTEST_GUILESS_MAIN(TestSha256Digest)
#include "tst_sha256_digest.moc"
