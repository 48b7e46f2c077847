#pragma once

#include <QMetaType>
#include <QString>

// What a terminal reported of its network settings, as the configuration page shows it. The poll
// thread fills it from either library's records and hands it to the GUI thread by value.
struct TerminalConfiguration
{
    enum class Source {
        Ks740,         // GetConfig, with the Wi-Fi record and MAC when they came along
        DriverExtra,   // ks710mgr chain step 1: gateway, name, FTP login
        DriverParam,   // step 2: DHCP
        DriverAddress, // step 3: addresses, display texts, advert time
        DriverWlan,    // step 4: Wi-Fi; the chain ends
    };
    Source source = Source::Ks740;
    int terminal = 0;
    QString terminalIp, serverIp, mask, gateway, name;
    bool isDhcp = false;
    bool hasWifi = false;
    QString mac;              // KS740 only
    int serverPort = 0;       // KS740 only
    int networkInterface = 0; // 0 Ethernet, 1 Wi-Fi
    int wifiMode = 0;         // 0 infrastructure, 1 ad hoc
    QString ssid, key;
    int channel = 0;
    int security = 0;
    QString ftpLogin, ftpPassword;
    QString displayTexts[4];
    int advertSeconds = 0;
};
Q_DECLARE_METATYPE(TerminalConfiguration)
