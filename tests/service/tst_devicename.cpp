/*
 * Checks Extras::isValidDeviceName against a table of names and their expected verdicts. The rows
 * cover allowed characters, hyphens and dots at label edges, the 63-character label limit and the
 * 240-character total limit.
 */
#include "app/service/extras.h"

#include <QtTest>

// The DNS rules a new device name must meet before it is sent.
class TestDeviceName : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
};

namespace {

// Builds the QString from UTF-8, so "cpü"_s holds the non-ASCII letter as one character.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

QString repeated(char c, int count)
{
    return QString(count, QLatin1Char(c));
}

// Valid labels of up to `labelLength` (at least 2) joined by dots, exactly
// `total` characters in all.
QString nameOfLength(int total, int labelLength)
{
    QString name;
    while (name.size() < total) {
        if (!name.isEmpty())
            name += QLatin1Char('.');
        const int room = total - name.size();
        // Never leave room for only a dot.
        int length = qMin(labelLength, room);
        // If only one character would remain, it could hold nothing but a dot, so this label gives
        // one up. For total 128 and labelLength 63: after 63 letters and a dot, the room is 64, so
        // 62 letters are taken instead of 63, and a dot and 1 letter follow.
        if (room - length == 1)
            length -= 1;
        name += repeated('a', length);
    }
    return name;
}

} // namespace

void TestDeviceName::rules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("short name with a dot") << "cpu-1.plant"_s << true;
    QTest::newRow("one character") << "a"_s << true;
    QTest::newRow("digits only") << "0123"_s << true;
    QTest::newRow("upper case") << "CPU-A.Hall2"_s << true;
    QTest::newRow("inner hyphens in a row") << "a--b"_s << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("leading hyphen") << "-cpu"_s << false;
    QTest::newRow("trailing hyphen") << "cpu-"_s << false;
    QTest::newRow("hyphen at a later label's edge") << "cpu.-plant"_s << false;
    QTest::newRow("hyphen before a dot") << "cpu-.plant"_s << false;
    QTest::newRow("two dots") << "cpu..plant"_s << false;
    QTest::newRow("leading dot") << ".cpu"_s << false;
    QTest::newRow("trailing dot") << "cpu.plant."_s << false;
    QTest::newRow("underscore") << "cpu_1"_s << false;
    QTest::newRow("blank") << "cpu 1"_s << false;
    QTest::newRow("trailing line feed") << "cpu\n"_s << false;
    QTest::newRow("non-ASCII letter") << "cpü"_s << false;
    QTest::newRow("label of 63") << repeated('a', 63) << true;
    QTest::newRow("label of 64") << repeated('a', 64) << false;
    QTest::newRow("label of 64 after others") << "a.b."_s + repeated('c', 64) << false;
    // For 240 this gives 63, 63, 63 and 48 letters with three dots; for 241 the last label has 49.
    // Every label stays within 63, so only the total length decides the verdict.
    const QString long240 = nameOfLength(240, 63);
    const QString long241 = nameOfLength(241, 63);
    QCOMPARE(long240.size(), 240);
    QCOMPARE(long241.size(), 241);
    QTest::newRow("240 of valid labels") << long240 << true;
    QTest::newRow("241 of valid labels") << long241 << false;
}

void TestDeviceName::rules()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(Extras::isValidDeviceName(name), valid);
}

QTEST_APPLESS_MAIN(TestDeviceName)
#include "tst_devicename.moc"
