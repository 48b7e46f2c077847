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

/* ---- Connections: sends bound to the terminal they were made for --------------------------------- */
/* A TerminalId is reused: once a terminal leaves, the next one to identify may get its id. Each
 * connection also has a connection number that is never reused while the process runs.
 * The connection number of the terminal holding terminalId now; 0 when the id is free. */
KS740_API int kv_connection(int terminalId);
/* The connection number of the terminal whose entry the calling thread's last successful scanning
 * poll (GetSerial, GetLEC, Get_KBD_char, GetConfig, kv_TemResposta) returned; 0 before any. */
KS740_API int kv_eventconnection(void);
/* Binds the calling thread to a connection (0 unbinds): until the next call, every export this
 * thread calls with a TerminalId reaches the terminal only while that very connection holds the id,
 * and otherwise acts as for a free id. The check is made as the export takes the terminal, under the
 * lock that gives ids to new connections. Returns how many calls the previous binding refused. */
KS740_API int kv_bindconnection(int connection);

/* ---- Room to send: a host that must not wait on a slow terminal --------------------------------- */
/* Bytes the terminal's socket takes now without any wait; -1 for a free id. */
KS740_API int kv_sendroom(int terminalId);
/* 1 when the terminal's socket takes `bytes` now without any wait (a count beyond what it can ever
 * hold counts as that much); 0 when not; -1 for a free id. */
KS740_API int kv_hasroom(int terminalId, int bytes);
/* Has kv_nextroom report the terminal once its socket takes `bytes` (at most what it can ever
 * hold), once the connection fails, or once the terminal took no byte for the send stall (10 s),
 * which ends the connection. Watching a terminal again replaces its watch. 1 watched, 0 bad id. */
KS740_API int kv_watchroom(int terminalId, int bytes);
/* Blocks up to timeout_ms for a terminal watched with kv_watchroom to be reported: its id, 0 none.
 * Meant for one thread of the host, which then sends the terminal what waited for room. */
KS740_API int kv_nextroom(int timeout_ms);
/* Terminals watched now. */
KS740_API int kv_watchedroom(void);

/* ---- Scanning polls: one entry of the next terminal that has one ------------------------------- */
/* Each poll walks every registered terminal in id order, free ids skipped, starting just after the
 * terminal it served last and wrapping around: every terminal takes its turn, none waits behind
 * another's stream of events. A terminal's own entries come newest first. */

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

/* ---- Outbound commands ------------------------------------------------------------------------
 * Every command export returns a send result: bytes sent (payload + 7 header bytes), 0 bad id,
 * model gate or out of memory, -1 socket error or capability gate (level below 32), -2 the socket
 * stayed busy for the send wait (10 s). Exports marked "not on 740" return 0 on a KV740 and -1 for
 * a bad id; "740 only" returns 0 on any other model. Records are read, never kept: the caller's
 * buffer may be reused as soon as the call returns. */

/* Keep-alive (17). */
KS740_API int kv_sendlive(int terminalId);
KS740_API int EnviaVivo(int terminalId);
/* Tells the terminal to stay connected without keep-alives (29). */
KS740_API int kv_sendalwayslive(int terminalId);
KS740_API int EnviaSempreVivo(int terminalId);
/* Network configuration (23): record is a 222-byte NetConfigRecord. Answered by command 24. */
KS740_API int kv_sendconfig(int terminalId, const void *record);
/* Builds the NetConfigRecord from its fields and sends it. Address texts are dotted decimal (a text
 * that is not an address gives 255.255.255.255); texts longer than their field are cut to fit
 * (name 31, text1 99, text2 and text3 29 characters). */
KS740_API int SendConfig(int terminalId, const char *terminalIp, const char *serverIp, const char *mask, const char *gateway, const char *fifthAddress, const char *name, unsigned short port, const char *text1, const char *text2, const char *text3, int dhcp, int lastFlag);
/* Asks for the network configuration (25); it arrives through GetConfig / kv_getconfig. */
KS740_API int kv_reqconfig(int terminalId);
KS740_API int PedeConfig(int terminalId);
/* Asks for MAC address and name (27); capability level 32. */
KS740_API int kv_requid(int terminalId);
/* Fills the screen with a 16-bit colour (33). Skips the send guard: waits only for a packet
 * already being written, and returns -2 only when that packet outlasts the send wait. */
KS740_API int kv_fillscreen(int terminalId, unsigned short colour);
/* kv_fillscreen with the low 16 bits of colour. */
KS740_API int ClearDisplay(int terminalId, int colour);
/* Shows a text (35): record is a 170-byte TextRecord (16-bit x, 16-bit y, 128-byte text, 32-byte
 * font file name, 16-bit size, 16-bit text colour, 16-bit background colour). Skips the send guard
 * like kv_fillscreen. Answered by command 36. */
KS740_API int kv_sendtext(int terminalId, const void *record);
/* Builds a TextRecord with size 1 (text cut to 127, font name to 31 characters) and sends it. */
KS740_API int EnviaTexto(int terminalId, unsigned short x, unsigned short y, const char *text, const char *font, unsigned short textColour, unsigned short backgroundColour);
/* Display time (39), low 16 bits of seconds. */
KS740_API int SetaTempoExib(int terminalId, int seconds);
/* Asks for the display time (41); the answer is reply 42. */
KS740_API void PedeTempoExib(int terminalId);
/* Starts (43) and stops (45, answered by 46) the advertising. */
KS740_API int kv_goadv(int terminalId);
KS740_API int kv_stopadv(int terminalId);
KS740_API int StopAdv(int terminalId);
/* Keypad (49) and card reader (65): on non-zero enables, 0 disables. */
KS740_API int HabilitaTeclado(int terminalId, int on);
KS740_API int HabilitaLEC(int terminalId, int on);
/* Kept for old hosts: send nothing, return 0. */
KS740_API int PedeHabilitaTeclado(int terminalId);
KS740_API int PedeHabilitaLEC(int terminalId);
/* Serial port setup: 12-byte record (32-bit value, 32-bit baud rate, byte, data-bits byte,
 * 16-bit 10); command 81 for selector 0, 87 for any other. */
KS740_API int kv_sendconfigserial(int terminalId, int portSelector, const void *record);
/* Builds the serial setup record and sends it. */
KS740_API int AbreSerialCOM(int terminalId, unsigned char portSelector, unsigned char value, unsigned int baudRate, unsigned char flags, unsigned char dataBits);
/* Writes count bytes (0-256; more are cut to 256) out of a serial port of the terminal: command 85
 * for selector 0, 91 for any other, with a 258-byte record. Only count bytes of data are read. */
KS740_API int kv_writeserial(int terminalId, int portSelector, int count, const unsigned char *data);
KS740_API int EscreveSerial(int terminalId, int portSelector, int count, const unsigned char *data);
/* Drops the advertising list (101). */
KS740_API int kv_deleteadv(int terminalId);
KS740_API int DeleteAdv(int terminalId);
/* Drops the stored pre-images (103); 740 only. */
KS740_API int kv_deletepreimg(int terminalId);
/* Takes new software or pictures into use (113, answered by 114). */
KS740_API int kv_updatesoft(int terminalId);
KS740_API int UpdateSoft(int terminalId);
/* Reloads the advertising (117, answered by 118) and the pre-images (119). */
KS740_API int kv_reloadadv(int terminalId, int value);
KS740_API int AtualizaAdv(int terminalId, int value);
KS740_API int kv_reloadpreimg(int terminalId, int value);
/* Restarts the terminal (121, answered by 122); capability level 32. */
KS740_API int kv_restart(int terminalId);
/* Asks for the SC value (123, answered by 124); capability level 32. */
KS740_API int kv_reqsc(int terminalId);
/* Image update: sends a 112-byte ImageUpdateRecord (145), asks for it (147, answered by 148), asks
 * for the update of the images (149, answered by 150). Capability level 32. */
KS740_API int kv_sendimageupdate(int terminalId, const void *record);
KS740_API int kv_reqimageupdate(int terminalId);
KS740_API int kv_sendupdateimages(int terminalId);
/* Wi-Fi configuration (151, answered by 152): record is a 100-byte WifiConfigRecord. -1 for a bad id. */
KS740_API int kv_sendconfigwifi(int terminalId, const void *record);
/* Builds the WifiConfigRecord (SSID at most 20 bytes, key at most 64, zero-padded) and sends it. */
KS740_API int SendConfigWifi(int terminalId, int networkInterface, int mode, const char *ssid, int channel, int security, const char *key);
/* Asks for the Wi-Fi configuration (153); it arrives through kv_getconfigwifi. */
KS740_API int kv_reqconfigwifi(int terminalId);
/* Asks for a serial port's status (161, answered by 162) and sets it (163). */
KS740_API int kv_serreqstatus(int terminalId, int port);
KS740_API int kv_sersetstatus(int terminalId, int port, int state);
/* Media terminal commands, not on 740 (0 there, -1 for a bad id); each is answered by the reply with
 * the next code, collected with kv_TemResposta. name: NUL-terminated, sent with its NUL. */
KS740_API int kv_ShowLocalMedia(int terminalId, const char *name);
KS740_API int kv_setsensor(int terminalId, int value);
KS740_API int kv_pedesensorstatus(int terminalId);
KS740_API int kv_setaudio(int terminalId, int value);
KS740_API int kv_pedeaudiostatus(int terminalId);
KS740_API int kv_setvolume(int terminalId, int value);
KS740_API int kv_pedevolume(int terminalId);
KS740_API int kv_setbrightness(int terminalId, int value);
KS740_API int kv_pedebrightness(int terminalId);
KS740_API int kv_DeleteLocalMedia(int terminalId, const char *name);
KS740_API int kv_CleanInternalMem(int terminalId);
KS740_API int kv_CleanExternalMem(int terminalId);

/* ---- Files and lists ---------------------------------------------------------------------------
 * A FileDescriptor is the file's name on the terminal: a NUL-terminated text of at most 127 bytes
 * in a 128-byte buffer. Local files are in the work folder's Temp subfolder. */

/* Sends a local file (99, answered by 100), read whole as raw bytes. Result: the body size on
 * success (0 for an empty file), 1 when a media terminal's pre-image list was kept locally,
 * 0 bad id, unreadable file, out of memory or a name a media terminal does not take, -1 socket error
 * (the terminal got a truncated file), -2 busy. On a media terminal a pre-image name is rewritten in
 * place to "INT_MEM\" + its file name: descriptor must then be a writable 128-byte buffer. */
KS740_API int kv_sendfile(int terminalId, const char *localPath, char *descriptor);
KS740_API int EnviaArquivo(int terminalId, const char *localPath, char *descriptor);
/* The same for size bytes of data held by the caller. */
KS740_API int kv_sendfileptr(int terminalId, char *descriptor, const unsigned char *data, int size);
/* Sends a local file on a background thread (no name rules). 1 when started; -1 bad id, a background
 * send already running on that terminal, or no thread. progress (may be null) must stay valid until
 * it reads -1: 0 at the start, the percentage sent after each slice (100 only once everything was
 * sent), then -1 when the thread has ended; a failed or unreadable file goes to -1 without 100. */
KS740_API int kv_sendfileStatus(int terminalId, const char *localPath, const char *descriptor, int *progress);
/* The outcome of the terminal's last background send: 1 it sent the whole file, 0 it did not (cut,
 * unreadable file), 2 still running, -1 bad id or none started. progress reads -1 at the end of a
 * send whatever happened, and its brief 100 may pass between two polls: this tells them apart. */
KS740_API int kv_sendfileResult(int terminalId);
/* Sends a playlist as "\apps\images.cfg" (740) or "CONF_DIR/medias.conf" (other models), then
 * command 117 with value 0 when it was sent. Result of the file send; 0 bad id. */
KS740_API int kv_sendmediaconf(int terminalId, const char *localPath);
/* Sends a presence-sensor list as "CONF_DIR/presence_sensor.conf" to a 760 terminal, then command 117
 * with value 0. Result of the file send; 0 bad id or another model. */
KS740_API int kv_sendpresencesensorconf(int terminalId, const char *localPath);
/* Sends a font file as "FONTS_DIR/" + the local file's name. Result of the file send. */
KS740_API int kv_sendfontfile(int terminalId, const char *localPath);
/* Asks the terminal for a file (97); it arrives through kv_getfile. 1 once requested, -2 busy,
 * -1 below capability level 32, 0 bad id. */
KS740_API int kv_reqfile(int terminalId, const char *descriptor);
/* The largest received file kv_getfile ever gives: a data buffer of this size always suffices. */
#define KV_MAX_RECEIVED_FILE 2400000
/* Collects the last received file: name (at least 131 bytes) gets its name, *size its size, data
 * (at least *size bytes; 2 400 000 is the largest size ever given) its body. 1, then the slot is
 * empty; 0 bad id or nothing to collect (name empty). A file the terminal did not have, or that
 * arrived truncated, gives its name with size 0. */
KS740_API int kv_getfile(int terminalId, char *name, int *size, unsigned char *data);
/* Asks a media terminal for its media inventory; its arrival is reply 98. 1 requested, -2 busy,
 * 0 on a 740, -1 bad id. */
KS740_API int kv_pedeallmedias(int terminalId);
/* Copies the media inventory into entries (maximum slots of 256 bytes, "section\file" each):
 * the number written; 0 on a 740; -1 bad id. */
KS740_API int kv_getallmedias(int terminalId, char *entries, int maximum);
/* Writes a playlist file: "<", the first count entries (256-byte slots), ">". 1, or 0 when the file
 * cannot be written. */
KS740_API int kv_savemedias(const char *entries, int count, const char *path);
/* Fetch a media terminal's playlist / presence-sensor list into lines (maximum slots of 256 bytes),
 * blocking up to 10 s for the file. 1 with *count lines stored; 0 when the list was not requested
 * or did not arrive (*count 0), or for a bad id or a 740 (*count untouched). */
KS740_API int kv_GetAdvList(int terminalId, char *lines, int maximum, int *count);
KS740_API int kv_GetPresenceSensorList(int terminalId, char *lines, int maximum, int *count);

/* ---- Screen images -----------------------------------------------------------------------------
 * A palette is 768 bytes (256 entries of red, green, blue); pixels are one palette index per byte,
 * rows from the top: 320 x 240 on a 740, 480 x 272 on other models. One image at a time per terminal:
 * a second one while the first is streaming is refused at once with -2. */

/* Converts a picture file (BMP, PNG or JPEG), fitted to the screen and centred on white, to the
 * palette format and sends it with kv_sendimage. 0 when the file does not exist or cannot be decoded. */
KS740_API int kv_sendimgfromfile(int terminalId, const char *path);
/* kv_sendimgfromfile's conversion of a picture file for a screen of screenWidth x screenHeight,
 * without a send: palette (768 bytes) and pixels (screenWidth x screenHeight bytes) as kv_sendimage
 * takes them, so a host can convert a picture once and send it many times. 1 done; 0 when the file
 * does not exist or cannot be decoded, a buffer is missing or a size is out of range. Any thread. */
KS740_API int kv_convertimgfromfile(const char *path, int screenWidth, int screenHeight, unsigned char *palette,
                                    unsigned char *pixels);
/* The conversion of kv_sendimgfromfile without the send: an RGB picture (width x height, three bytes
 * a pixel, rows from the top) fitted to a screen of screenWidth x screenHeight, centred on white and
 * reduced into palette (768 bytes) and pixels (screenWidth x screenHeight bytes). 1 done; 0 for a
 * missing buffer or a size out of range. Any thread; no terminal is involved. */
KS740_API int kv_reduceimage(const unsigned char *rgb, int width, int height, int screenWidth, int screenHeight,
                             unsigned char *palette, unsigned char *pixels);
KS740_API int EnviaImagemDoArquivo(int terminalId, const char *path);
/* Fills the screen with colour 271, then sends the full-screen image (37). 1 sent; -1 socket error;
 * -2 another image streaming or socket busy; 0 bad id. */
KS740_API int kv_sendimage(int terminalId, const unsigned char *palette, const unsigned char *pixels);
KS740_API int EnviaImagem(int terminalId, const unsigned char *palette, const unsigned char *pixels);
/* Sends a block of rows x width pixels at x, y (131). data: rows x width bytes. 1 sent; -1 socket
 * error or a negative size; -2 busy as kv_sendimage; 0 bad id. */
KS740_API int kv_sendimageblock(int terminalId, int x, int y, int width, int rows, const unsigned char *data);
/* Loads a palette (133); capability level 32. */
KS740_API int kv_enviapaleta(int terminalId, const unsigned char *palette);
/* Shows a stored pre-image after a fill with colour 271: command 129 on a 740; on other models
 * command 166 with "INT_MEM\" + line number of the pre-image list last sent (1 when the list has
 * no such line). -1 below capability level 32; 0 bad id. */
KS740_API int kv_loadimage(int terminalId, int number);

#ifdef __cplusplus
}
#endif

#endif /* KS740_H */
