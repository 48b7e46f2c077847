/*
 * KS740 terminal link library: the exported C interface.
 *
 * The library listens on TCP port 16510 (the environment variable KS740_PORT moves it; 0 picks any
 * free port), keeps one connection thread per KV740 / KV760-M terminal and stores what each terminal
 * reports until the host polls it. Terminals are named by a TerminalId from 1 to 254; the lowest free id
 * is given to each new connection and reused after a disconnect.
 *
 * Conventions of every export:
 *  - Buffers belong to the caller and must be at least the size named in the comment.
 *  - A TerminalId that is negative or names no registered terminal gives the export's failure result
 *    and leaves its outputs untouched.
 *  - Booleans are one byte: 1 true, 0 false. IPv4 numbers are 32-bit values in network byte order.
 *  - Any thread may call any export; nothing throws across this interface.
 *  - Send results (command exports): bytes sent (> 0); 0 bad id, model gate or out of memory;
 *    -1 socket error or capability gate; -2 the terminal's socket stayed busy for 10 s.
 */
#ifndef KS740_H
#define KS740_H

#include <stddef.h>

#if defined(_WIN32)
#  if defined(KS740_BUILDING)
#    define KS740_API __declspec(dllexport)
#  else
#    define KS740_API __declspec(dllimport)
#  endif
#else
#  define KS740_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Connected-terminal table filled by kv_gettermconectados: 11 780 bytes. */
typedef struct KVTermTable {
    char names[256][34];       /* terminal name of each row (32 bytes from the terminal), NUL-padded */
    int ids[256];              /* TerminalId of each row */
    unsigned int ips[256];     /* IPv4 address of each row */
    int models[256];           /* model number of each row: 740 KV740, 760 KV760-M */
    int count;                 /* rows in use */
} KVTermTable;

/* Connected-terminal table filled by GetTabConectados: 8 196 bytes. */
typedef struct KVTermTableB {
    int ids[1024];
    unsigned int ips[1024];
    int count;
} KVTermTableB;

/* ---- Start and stop -------------------------------------------------------------------------- */

/* Sets the work folder to the current directory and makes its Temp subfolder. Returns 1. */
KS740_API int InitKV740(void);
/* Sets the work folder to path and makes its Temp subfolder. -1 for a null path, else 1. */
KS740_API int kv_setWorkDir(const char *path);
/* Starts listening (InitKV740 first, the key stack cleared). window, msgConnect and msgEvent are kept
 * for compatibility: this platform has no window messages, so a host learns of events by polling.
 * 1 when listening, 0 when the port cannot be bound or listened on (or a server already runs). */
KS740_API int kv_startserver(void *window, unsigned int msgConnect, unsigned int msgEvent);
/* kv_startserver without a window. */
KS740_API int StartServerKV740(void);
/* Closes the listener and every connection, drops every terminal with its unread events, joins every
 * thread the library started and removes an empty Temp folder. The server can be started again. */
KS740_API void kv_finishserver(void);
KS740_API void CloseKV740(void);

/* Blocks until any terminal's store receives an event (barcode, card, key, reply, configuration
 * record, file, connect or disconnect) or timeout_ms passes. Returns 1 at once when an event arrived
 * since the previous call returned, so a host that polls, then waits, never misses one. 1 event, 0 timeout. */
KS740_API int kv_waitevent(int timeout_ms);

/* ---- Scanning polls: the first terminal (ids 1, 2, ... up to the first free id) with an entry ---- */

/* Pops the newest barcode. buffer: at least 256 bytes, not NUL-terminated; *length is set to 0 first.
 * *source: 0 first reader (command 83), 1 second reader (command 89). */
KS740_API unsigned char GetSerial(int *terminalId, int *source, unsigned char *buffer, int *length);
/* Pops the newest card reading: text (at least 128 bytes) gets the second string; *flags = 1 when the
 * first string was present plus 2 when the second was. */
KS740_API unsigned char GetLEC(int *terminalId, char *text, int *flags);
/* Pops the newest key press of any terminal. */
KS740_API unsigned char Get_KBD_char(int *terminalId, unsigned char *keyCode);
/* Pops the newest network configuration record and unpacks it. Address texts at least 16 bytes, name
 * at least 32, text1 at least 100, text2 and text3 at least 30. 1, or 0 when no terminal has one. */
KS740_API int GetConfig(int *terminalId, char *terminalIp, char *serverIp, char *mask, char *gateway,
                        char *fifthAddress, char *name, unsigned short *port, char *text1, char *text2,
                        char *text3, unsigned char *dhcp, unsigned char *lastFlag);
/* Takes the newest reply: its code, value and position (0-18). */
KS740_API unsigned char kv_TemResposta(int *terminalId, unsigned char *code, int *value, int *position);

/* ---- Per-terminal getters -------------------------------------------------------------------- */

/* Pops the newest barcode into buffer (256 bytes): its length, 0 when none or bad id. */
KS740_API int kv_getserial(int terminalId, int *source, unsigned char *buffer);
/* Pops the newest card pair (128 bytes each): 1, or 0. */
KS740_API int kv_getmag(int terminalId, char *first, char *second);
/* Pops the newest 222-byte network configuration record: 1, or 0. */
KS740_API int kv_getconfig(int terminalId, unsigned char *record);
/* Pops the newest 100-byte Wi-Fi configuration record: 1, or 0. */
KS740_API int kv_getconfigwifi(int terminalId, unsigned char *record);
/* Copies the 112-byte image-update record: 1, or 0 for a bad id. */
KS740_API int kv_getimageupdateconfig(int terminalId, unsigned char *record);
/* Appends the MAC address as "00:1A:2B:3C:4D:5E" to macText (at least 18 bytes, empty on entry) and
 * copies the 32 name bytes to name: 1, or 0. */
KS740_API int kv_getuid(int terminalId, char *macText, char *name);
/* Copies the 8-byte SC value: 1, or 0. */
KS740_API int kv_getsc(int terminalId, unsigned char *value);
/* The raw identification word, 0 for a bad id. */
KS740_API unsigned int kv_getident(int terminalId);
/* The model number (740, 760; 0 not yet identified or bad id). */
KS740_API int kv_getType(int terminalId);
/* Stored statuses; 0 for a KV740 terminal; -1 for a bad id. */
KS740_API int kv_getsensorstatus(int terminalId);
KS740_API int kv_getaudiostatus(int terminalId);
KS740_API int kv_getvolume(int terminalId);
KS740_API int kv_getbrightness(int terminalId);
/* Serial status of port 0 (selector 0) or port 1 (any other selector): 1, or 0. */
KS740_API int kv_sergetstatus(int terminalId, int portSelector, unsigned short *status);
/* Reply value at position 0-19 without removing it; position -1 gives the top (-1 when empty).
 * -1 for a bad id or a position below -1 or above 19. */
KS740_API int kv_GetResposta(int terminalId, int position);
/* The terminal's dotted-decimal address, or null for a bad id. The pointer stays valid for the life
 * of the process; its text is the address of whichever terminal last held that id. */
KS740_API const char *kv_ipfromid(int terminalId);

/* ---- Tables and helpers ---------------------------------------------------------------------- */

/* Fills table (11 780 bytes) with every identified terminal in registration order, after closing and
 * removing every terminal that has not identified itself. Returns table (null for a null table). */
KS740_API KVTermTable *kv_gettermconectados(KVTermTable *table);
/* The same walk into table B (8 196 bytes): ids and addresses only. */
KS740_API KVTermTableB *GetTabConectados(KVTermTableB *table);
/* 38. */
KS740_API unsigned char kv_version(void);
/* Writes this host's first IPv4 address into text (at least 16 bytes): text, or null (text empty). */
KS740_API char *kv_gethostip(char *text);
KS740_API char *GetIPFromHost(char *text);
/* Dotted-decimal text of an address, in a buffer of the calling thread overwritten by its next call. */
KS740_API const char *kv_inet_ntoa(unsigned int address);
/* Address of a dotted-decimal text, or 4294967295 when the text is not an address. */
KS740_API unsigned int kv_inet_addr(const char *text);
/* Writes the dotted-decimal text of address into text (at least 16 bytes) and returns text. */
KS740_API char *KVinet_ntoa(unsigned int address, char *text);
KS740_API unsigned int KVinet_addr(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* KS740_H */
