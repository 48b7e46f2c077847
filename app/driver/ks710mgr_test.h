/*
 * Entry points of the stand-in ks710mgr that only tests use; the application never calls them.
 */
#ifndef KS710MGR_TEST_H
#define KS710MGR_TEST_H

#include "ks710mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port the library listens on, 0 when it does not listen. */
typedef int KS710_ks710mgr_test_port(void);
/* Closes the listener and every connection, joins every thread, empties every store. kv_startserver
 * may be called again afterwards. */
typedef void KS710_ks710mgr_test_stopserver(void);
/* How long bSendImageFromFile waits for the terminal to confirm a picture (default 5000 ms). */
typedef void KS710_ks710mgr_test_setimagewait(int milliseconds);
/* How long a terminal may take no byte of a frame before the send fails and the terminal is
 * disconnected (default 10000 ms). Applies to sends started afterwards. */
typedef void KS710_ks710mgr_test_setsendstall(int milliseconds);

/* Declared for the library's own build only; tests reach them with Ks710Driver::symbol. */
#if defined(KS710MGR_BUILDING)
KS710MGR_API KS710_ks710mgr_test_port ks710mgr_test_port;
KS710MGR_API KS710_ks710mgr_test_stopserver ks710mgr_test_stopserver;
KS710MGR_API KS710_ks710mgr_test_setimagewait ks710mgr_test_setimagewait;
KS710MGR_API KS710_ks710mgr_test_setsendstall ks710mgr_test_setsendstall;
#endif

#ifdef __cplusplus
}
#endif

#endif /* KS710MGR_TEST_H */
