/*
 * ks710mgr: the driver library for KV710, KV720, KV730, KV750 and KV760 (model code 770) terminals.
 *
 * The library listens on TCP port 16511 (the environment variable KS710MGR_PORT moves it; 0 picks any
 * free port) and serves each terminal on its own connection; docs/ks710mgr-protocol.md describes the
 * wire protocol. Terminals are named by a terminal number from 1 to 254: the lowest free number is
 * given to a terminal when its hello is accepted and reused after it disconnects.
 *
 * Conventions of every entry point:
 *  - Booleans are unsigned char results: 1 true, 0 false. A terminal number that names no connected
 *    terminal gives 0 (iTypeTerm: 0) and sends nothing.
 *  - Send calls return 1 once the whole message is written to the terminal's connection, 0 when it
 *    was not (no such terminal, the connection failed, a bad argument). A reply comes later through a
 *    receive call or GetResponseCtr.
 *  - Texts are single-byte and NUL-terminated; a text longer than 100 bytes is cut to 100, a null text
 *    is a bad argument. Counts (seconds, repeat) outside 0..65535 are taken as the nearer end.
 *  - Buffers and records belong to the caller. IPv4 numbers are 32-bit values in network byte order;
 *    other integers are little-endian on the wire and native in the records.
 *  - Any thread may call any entry point at any time (the application's poll thread, GUI thread and
 *    advert upload threads do so at once); nothing throws across this interface.
 *  - Events (barcodes, acknowledgements, records) wait in first-in-first-out stores shared by all
 *    terminals. A full store drops new entries; a terminal's unread events go when it disconnects.
 *
 * The application loads this library with dlopen(RTLD_LOCAL) and reaches each entry point through its
 * function type KS710_<name> (see Ks710Driver): kv_startserver has the same name as an export of the
 * KS740 library, and both live in one process. The exported symbols carry the version KS710MGR_1.
 */
#ifndef KS710MGR_H
#define KS710MGR_H

#if defined(_WIN32)
#  if defined(KS710MGR_BUILDING)
#    define KS710MGR_API __declspec(dllexport)
#  else
#    define KS710MGR_API __declspec(dllimport)
#  endif
#else
#  define KS710MGR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Model codes a terminal reports in its hello. */
#define KS710_MODEL_KV710 710
#define KS710_MODEL_KV720 720
#define KS710_MODEL_KV730 730
#define KS710_MODEL_KV750 750
#define KS710_MODEL_KV760 770

/* iTypeTerm results. KV750 and KV760 have a 128 x 64 one-bit graphic display and take images; the KV710,
 * KV720 and KV730 show two lines of 20 characters and take texts only. */
#define KS710_TYPE_NONE 0
#define KS710_TYPE_TEXT 1
#define KS710_TYPE_GRAPHIC 2

/* The graphic display, in pixels. */
#define KS710_SCREEN_WIDTH 128
#define KS710_SCREEN_HEIGHT 64

/* Longest text a terminal takes, without its NUL. */
#define KS710_TEXT_MAX 100

/* bReceiveBarcode: the buffer must hold at least this many bytes (reader byte, code, NUL). */
#define KS710_BARCODE_BUFFER 256

/* GetResponseCtr codes. */
#define KS710_CTR_UPDATE_ACK 370      /* parameter: terminal number */
#define KS710_CTR_CHECKLIVE_ACK 374   /* parameter: terminal number */
#define KS710_CTR_RESTART_ACK 378     /* parameter: terminal number */
#define KS710_CTR_RECORD_STORED 390   /* parameter: terminal number; always followed by code 391 */
#define KS710_CTR_RECORD_KIND 391     /* parameter: which record was stored, a KS710_RECORD_ value */
#define KS710_CTR_ADVERT_REQUEST 392  /* parameter: terminal number of the terminal asking for adverts */

/* Record kinds, as code 391 reports them. */
#define KS710_RECORD_PARAM 1
#define KS710_RECORD_CONFIG 2
#define KS710_RECORD_WLAN 3
#define KS710_RECORD_UPDCONFIG 4

/* bSendImageFromFile slot values (its fifth argument). */
#define KS710_SLOT_SCREEN 0           /* show the picture now */
#define KS710_SLOT_ADVERT_CLEAR 255   /* with no picture: empty the terminal's advert list */
/* bSendImageFromFile seconds value (its seventh argument) for the screen slot: the "updating adverts"
 * screen, held and adverts paused until the next picture for the screen. */
#define KS710_SECONDS_HOLD 254

#pragma pack(push, 1)

/* Connected-terminal table filled by GetTermConectados: 11 780 bytes, the layout of the KS740 table. */
typedef struct KS710TermTable {
    char names[256][34];    /* terminal name from the hello (at most 32 bytes), NUL-padded */
    int ids[256];           /* terminal number */
    unsigned int ips[256];  /* IPv4 address, network byte order */
    int models[256];        /* model code: 710, 720, 730, 750, 770 */
    int count;              /* rows in use */
} KS710TermTable;

/* Parameter record (6 bytes): bPedeParam / bReceiveParam / bMandaParam. */
typedef struct KS710Param {
    int terminal;           /* terminal number; 0 in a receive result means none was waiting */
    unsigned char dhcp;     /* 1 = DHCP on */
    unsigned char zero;
} KS710Param;

/* Address record (159 bytes): bPedeConfig / bReceiveConfig / bMandaConfig. */
typedef struct KS710Config {
    int terminal;
    char serverIp[22];
    char terminalIp[22];
    char mask[22];
    char text1[22];         /* display texts the terminal shows when idle */
    char text2[22];
    char text3[22];
    char text4[22];
    unsigned char advertSeconds; /* how long each advert is shown, 0-255 */
} KS710Config;

/* Wi-Fi record (52 bytes): bPedeWlanConfig / bReceiveWlanConfig / bMandaWlanConfig. */
typedef struct KS710WlanConfig {
    int terminal;
    unsigned char interfaceIndex; /* 0 Ethernet, 1 Wi-Fi */
    unsigned char zero;
    char ssid[22];
    unsigned char channel;
    unsigned char encryption;     /* 0 none, 1 WEP 64, 2 WEP 128, 3 WPA/PSK, 4 WPA2/PSK */
    char key[22];
} KS710WlanConfig;

/* Extra record (214 bytes): bPedeUpdConfig / bReceiveUpdConfig. The terminal has no MAC to report. */
typedef struct KS710UpdConfig {
    int terminal;
    char gateway[22];
    char reserved1[22];
    char name[34];
    char reserved2[88];
    char ftpLogin[22];
    char ftpPassword[22];
} KS710UpdConfig;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(KS710TermTable) == 11780, "connected-terminal table is 11780 bytes");
static_assert(sizeof(KS710Param) == 6, "parameter record is 6 bytes");
static_assert(sizeof(KS710Config) == 159, "address record is 159 bytes");
static_assert(sizeof(KS710WlanConfig) == 52, "Wi-Fi record is 52 bytes");
static_assert(sizeof(KS710UpdConfig) == 214, "extra record is 214 bytes");
#else
_Static_assert(sizeof(KS710TermTable) == 11780, "connected-terminal table is 11780 bytes");
_Static_assert(sizeof(KS710Param) == 6, "parameter record is 6 bytes");
_Static_assert(sizeof(KS710Config) == 159, "address record is 159 bytes");
_Static_assert(sizeof(KS710WlanConfig) == 52, "Wi-Fi record is 52 bytes");
_Static_assert(sizeof(KS710UpdConfig) == 214, "extra record is 214 bytes");
#endif

/* ---- Start ------------------------------------------------------------------------------------ */

/* Prepares the library: empties every event store. Called once at start-up, before kv_startserver. */
typedef void KS710_vInitialize(void);
/* Starts listening. 1 when listening (also when already listening), 0 when the port cannot be bound
 * (taken) or KS710MGR_PORT is not a port number; the reason goes to standard error. */
typedef int KS710_kv_startserver(void);

/* ---- Terminal list ---------------------------------------------------------------------------- */

/* kind 1: fills table (11 780 bytes) with every terminal whose hello was accepted, by terminal
 * number. Returns the row count, or -1 (table untouched) for another kind or a null table. */
typedef int KS710_GetTermConectados(int kind, KS710TermTable *table);
/* Sends the live message that tells the terminal its server is there; the terminal does not answer. */
typedef unsigned char KS710_bEnviaVivo(int terminal);
/* KS710_TYPE_GRAPHIC (2) for KV750 and KV760, KS710_TYPE_TEXT (1) for KV710/720/730, 0 for no such
 * terminal. */
typedef int KS710_iTypeTerm(int terminal);

/* ---- Events ----------------------------------------------------------------------------------- */

/* Takes the oldest barcode of any terminal. buffer (KS710_BARCODE_BUFFER bytes): byte 0 the reader
 * that read it (1 built-in scanner, 2 second reader), then the code, then a NUL. *code = the reader,
 * *length = bytes of the code (without the reader byte and the NUL; 0 for an empty scan).
 * 1, or 0 (outputs untouched) when none is waiting. */
typedef unsigned char KS710_bReceiveBarcode(int *terminal, int *code, unsigned char *buffer, int *length);
/* Takes the oldest acknowledgement or request (KS710_CTR_ codes) of any terminal: 1, or 0 when none.
 * A 390 and its 391 are always stored and taken one right after the other. */
typedef unsigned char KS710_GetResponseCtr(int *parameter, int *code);

/* ---- Screen ----------------------------------------------------------------------------------- */

/* Shows the product's description and price (KV710/720/730: on the two text lines). */
typedef unsigned char KS710_bSendProdPrice(int terminal, const char *description, const char *price);
/* Shows two lines for seconds (0 = until replaced); centred 1 centres them, 0 aligns them left. */
typedef unsigned char KS710_bSendDisplayMsg(int terminal, const char *line1, const char *line2, int seconds,
                                            int centred);
/* Converts a picture file (BMP, or JPEG) to width x height one-bit pixels (stretched, dithered) and sends
 * it; returns once the terminal has confirmed it (or after the library's wait for that ran out: 0).
 * slot: KS710_SLOT_SCREEN shows it now for seconds (0 = until replaced, KS710_SECONDS_HOLD = the
 * "updating adverts" screen); 1-254 appends it to the advert list (the number is the row's place in
 * the operator's list), shown repeat times in a row for seconds each; KS710_SLOT_ADVERT_CLEAR with
 * hasPicture 0 empties the list. hasPicture 1: the file is read and sent (width 1-128, height 1-64);
 * 0: no picture travels, path, width and height are not used. Graphic terminals only (iTypeTerm 2).
 * Blocks the calling thread for the transfer: call it from the poll thread or an upload thread. */
typedef unsigned char KS710_bSendImageFromFile(int terminal, const char *path, int width, int height, int slot,
                                               int repeat, int seconds, int hasPicture);

/* ---- Maintenance: each is acknowledged through GetResponseCtr -------------------------------- */

/* Restarts the terminal's software: code 378. */
typedef unsigned char KS710_bSendRestartSoft(int terminal);
/* The terminal fetches and installs its software update: code 370. */
typedef unsigned char KS710_bUpdateSoftware(int terminal);
/* Asks whether the terminal is alive: code 374. */
typedef unsigned char KS710_bSendCheckLive(int terminal);

/* ---- Configuration records -------------------------------------------------------------------- */

/* Ask the terminal for a record; it arrives later through the matching receive call. */
typedef unsigned char KS710_bPedeUpdConfig(int terminal);
typedef unsigned char KS710_bPedeParam(int terminal);
typedef unsigned char KS710_bPedeConfig(int terminal);
typedef unsigned char KS710_bPedeWlanConfig(int terminal);
/* Take the oldest record of that kind from any terminal: 1 with the record copied (its first word is
 * the number of the terminal that sent it, never 0), or 0 with the record zeroed when none waits. */
typedef unsigned char KS710_bReceiveUpdConfig(KS710UpdConfig *record);
typedef unsigned char KS710_bReceiveParam(KS710Param *record);
typedef unsigned char KS710_bReceiveConfig(KS710Config *record);
typedef unsigned char KS710_bReceiveWlanConfig(KS710WlanConfig *record);
/* Send a record to the terminal named by its first word; the terminal stores it and acknowledges
 * with code 390 followed by 391 (parameter: the record kind). */
typedef unsigned char KS710_bMandaParam(const KS710Param *record);
typedef unsigned char KS710_bMandaConfig(const KS710Config *record);
typedef unsigned char KS710_bMandaWlanConfig(const KS710WlanConfig *record);

/* ---- Connections (the stand-in's own; optional: the driver may lack them) -------------------- */

/* A terminal number is reused once its terminal leaves; a connection number never is while the
 * process runs. The connection number of the terminal holding that number now, 0 when it is free. */
typedef int KS710_ks710mgr_connection(int terminal);
/* The connection number of the terminal whose barcode the calling thread's last bReceiveBarcode
 * took; 0 before any. */
typedef int KS710_ks710mgr_eventconnection(void);
/* Binds the calling thread to a connection (0 unbinds): until the next call, every entry point this
 * thread calls with a terminal number reaches it only while that very connection holds the number,
 * and otherwise acts as for a free number. Returns how many calls the previous binding refused. */
typedef int KS710_ks710mgr_bindconnection(int connection);

/* The entry points themselves: declared for the library's own build only. Callers load the library
 * and reach them through the function types above (Ks710Driver), because a program that also
 * includes the KS740 header has another kv_startserver. */
#if defined(KS710MGR_BUILDING)
KS710MGR_API KS710_vInitialize vInitialize;
KS710MGR_API KS710_kv_startserver kv_startserver;
KS710MGR_API KS710_GetTermConectados GetTermConectados;
KS710MGR_API KS710_bEnviaVivo bEnviaVivo;
KS710MGR_API KS710_iTypeTerm iTypeTerm;
KS710MGR_API KS710_bReceiveBarcode bReceiveBarcode;
KS710MGR_API KS710_GetResponseCtr GetResponseCtr;
KS710MGR_API KS710_bSendProdPrice bSendProdPrice;
KS710MGR_API KS710_bSendDisplayMsg bSendDisplayMsg;
KS710MGR_API KS710_bSendImageFromFile bSendImageFromFile;
KS710MGR_API KS710_bSendRestartSoft bSendRestartSoft;
KS710MGR_API KS710_bUpdateSoftware bUpdateSoftware;
KS710MGR_API KS710_bSendCheckLive bSendCheckLive;
KS710MGR_API KS710_bPedeUpdConfig bPedeUpdConfig;
KS710MGR_API KS710_bPedeParam bPedeParam;
KS710MGR_API KS710_bPedeConfig bPedeConfig;
KS710MGR_API KS710_bPedeWlanConfig bPedeWlanConfig;
KS710MGR_API KS710_bReceiveUpdConfig bReceiveUpdConfig;
KS710MGR_API KS710_bReceiveParam bReceiveParam;
KS710MGR_API KS710_bReceiveConfig bReceiveConfig;
KS710MGR_API KS710_bReceiveWlanConfig bReceiveWlanConfig;
KS710MGR_API KS710_bMandaParam bMandaParam;
KS710MGR_API KS710_bMandaConfig bMandaConfig;
KS710MGR_API KS710_bMandaWlanConfig bMandaWlanConfig;
KS710MGR_API KS710_ks710mgr_connection ks710mgr_connection;
KS710MGR_API KS710_ks710mgr_eventconnection ks710mgr_eventconnection;
KS710MGR_API KS710_ks710mgr_bindconnection ks710mgr_bindconnection;
#endif

#ifdef __cplusplus
}
#endif

#endif /* KS710MGR_H */
