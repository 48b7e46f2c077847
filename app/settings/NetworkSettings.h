#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// The network page of a terminal as the operator (or the API) fills it, its checks, and the records
// both libraries carry. One check serves the window and the API: a refused page sends nothing.
namespace NetworkSettings {

enum class Library { Ks740, Driver };

// Index of cbCriptografia; ks710mgr carries it as is, KS740 folds both WEP sizes into one code.
enum Security { SecurityNone = 0, SecurityWep64 = 1, SecurityWep128 = 2, SecurityWpa = 3, SecurityWpa2 = 4 };

struct Page
{
    QString name;                                // KS740 only (ks710mgr reports it, read-only)
    QString terminalIp, serverIp, mask, gateway; // gateway: KS740 only
    bool dhcp = false;
    int serverPort = 0;       // KS740; 0 = the port the KS740 listener serves
    int networkInterface = 0; // 0 Ethernet, 1 Wi-Fi
    QString ssid;
    int security = SecurityNone;
    QString key;
    int mode = 0; // KS740: 0 infrastructure, 1 ad hoc
    int channel = 5;
    int displayTime = 0;          // KS740, seconds
    std::array<QString, 4> texts; // ks710mgr display texts
    int advertTime = 0;           // ks710mgr, seconds
};

// What goes on the wire once the page passed: Windows-1252 texts, addresses in plain dotted decimal.
struct Wire
{
    QByteArray name, terminalIp, serverIp, mask, gateway, ssid, key;
    std::array<QByteArray, 4> texts;
    int serverPort = 0;
};

struct Check
{
    QString field; // the refused field, as the API names it; empty when the page passed
    QString error; // what is wrong
    Wire wire;
    bool isAccepted() const { return field.isEmpty(); }
};

// defaultPort: the port the KS740 listener serves.
Check check(Library library, const Page &page, int defaultPort);

// "192.168.001.010" -> 0xC0A8010A; leading zeros are decimal. nullopt for anything else.
std::optional<quint32> parseAddress(const QString &text);
QByteArray dotted(quint32 address);
bool isContiguousMask(quint32 mask);

// The IP box's mask, applied to the whole text on every edit.
QString ValidaIP(const QString &text);
// A WEP key as the terminal takes it: 5/13 characters as their hex codes, 10/26 hex digits as they
// are; empty for anything else.
QString ValidaSenha(const QString &key);
// Printable Windows-1252 (no controls, no undefined bytes); *bytes receives the encoding.
bool isPrintable1252(const QString &text, QByteArray *bytes);

// KS740 Wi-Fi record (100 bytes) and the ks710mgr records (address 159, parameter 6, Wi-Fi 52).
QByteArray ks740WifiRecord(const Page &page, const Wire &wire);
QByteArray driverWlanRecord(int terminal, const Page &page, const Wire &wire);
QByteArray driverConfigRecord(int terminal, const Page &page, const Wire &wire);
QByteArray driverParamRecord(int terminal, const Page &page);

// KS740 security code of a cbCriptografia index and back (1 with the key's length tells WEP 64/128).
int ks740SecurityCode(int security);
int securityFromKs740(int code, int keyLength);

// The "Outros" display-time box: a text holding any rejected character, or none, reads as 3 seconds
// (the box shows "3"); then an integer 0-65535, else refused.
struct OtherTime
{
    bool isAccepted = false;
    int seconds = 0;
    QString boxText; // what the box shows after the read
};
OtherTime readOtherTime(const QString &text);

} // namespace NetworkSettings
