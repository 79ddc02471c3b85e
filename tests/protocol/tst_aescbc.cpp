/*
 * Checks AesCbc::aes256Cbc against published AES-256 known-answer vectors, both ways, and checks
 * that unfit lengths give a null result. Its first argument chooses the direction: false turns
 * plain into cipher, true turns cipher into plain.
 */
#include "protocol/aescbc.h"

#include <QTest>

// The cipher under the telegram scheme, checked against the published AES
// vectors: a wrong key schedule or chaining would pass every round trip.
class TestAesCbc : public QObject
{
    Q_OBJECT

private slots:
    void vectors_data();
    void vectors();
    void refusesUnfitInput_data();
    void refusesUnfitInput();
};

void TestAesCbc::vectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");

    // One block under a zero IV: CBC is then the bare block cipher.
    QTest::newRow("FIPS-197 C.3 AES-256")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"
                               "101112131415161718191a1b1c1d1e1f")
        << QByteArray(16, '\0') << QByteArray::fromHex("00112233445566778899aabbccddeeff")
        << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");

    // Four chained blocks: each cipher block depends on the one before, so a chaining error shows
    // here even if one block passes.
    QTest::newRow("SP 800-38A F.2.5 and F.2.6 CBC-AES256")
        << QByteArray::fromHex("603deb1015ca71be2b73aef0857d7781"
                               "1f352c073b6108d72d9810a30914dff4")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
        << QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                               "ae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52ef"
                               "f69f2445df4f9b17ad2b417be66c3710")
        << QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                               "9cfc4e967edb808d679f777bc6702c7d"
                               "39f23369a9d9bacfa530e26304231461"
                               "b2eb05e2c39be9fcda6c19078c6a9d1b");
}

void TestAesCbc::vectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    // Comparing hex makes a mismatch print readably; the same row checks encryption and then
    // decryption.
    QCOMPARE(AesCbc::aes256Cbc(false, key, iv, plain).toHex(), cipher.toHex());
    QCOMPARE(AesCbc::aes256Cbc(true, key, iv, cipher).toHex(), plain.toHex());
}

void TestAesCbc::refusesUnfitInput_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QByteArray>("data");

    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    // The function takes only a 32-byte key: a 16-byte key, valid for AES-128, is refused here
    // too.
    QTest::newRow("key of 31 bytes") << QByteArray(31, 'k') << iv << QByteArray(16, 'd');
    QTest::newRow("key of 16 bytes") << QByteArray(16, 'k') << iv << QByteArray(16, 'd');
    QTest::newRow("IV of 15 bytes") << key << QByteArray(15, 'i') << QByteArray(16, 'd');
    // The data must be whole 16-byte blocks, since no padding is added or removed.
    QTest::newRow("length not a multiple of 16") << key << iv << QByteArray(17, 'd');
    QTest::newRow("partial block only") << key << iv << QByteArray(5, 'd');
}

void TestAesCbc::refusesUnfitInput()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QByteArray, data);

    // Refusal means a null array, not an empty one, in both directions.
    QVERIFY(AesCbc::aes256Cbc(false, key, iv, data).isNull());
    QVERIFY(AesCbc::aes256Cbc(true, key, iv, data).isNull());
}

QTEST_APPLESS_MAIN(TestAesCbc)
#include "tst_aescbc.moc"
