/* A stand-in monochromator module for the binding tests: its version text and
 * which exports it lacks are chosen when it is built. */
#include <string.h>

#ifndef STUB_VERSION
#define STUB_VERSION "1.1.0"
#endif
#define EXPORT __attribute__((visibility("default")))

EXPORT int GetVersion(char* b) { strcpy(b, STUB_VERSION); return 0; }
EXPORT int SetTestMode(int m) { (void)m; return 0; }
EXPORT int GetSize(int* w, int* h) { *w = 300; *h = 200; return 0; }
EXPORT int ShowDlg(int l, int t) { (void)l; (void)t; return 0; }
EXPORT int HideDlg(void) { return 0; }
EXPORT int DockDlg(int a, int b, int c, int* x, int* y) { (void)a; (void)b; (void)c; *x = *y = 0; return 0; }
#if defined(STUB_ODD)
EXPORT int NextPos(int* c, float* p, float* p2, float* p3) { (void)c; (void)p; (void)p2; (void)p3; return 1; }
#elif !defined(STUB_NO_NEXTPOS)
EXPORT int NextPos(int* c, float* p, float* p2, float* p3) { *c = 0; *p = *p2 = *p3 = 0; return 0; }
#endif
EXPORT int StopScan(void) { return 0; }
EXPORT int Rewind(void) { return 0; }
#ifdef STUB_ODD
/* Odd answers: a status that fills the whole buffer without an end, a name and a
 * position never written. */
EXPORT int GetName(char* b) { (void)b; return 0; }
EXPORT int GetStatusString(char* b) { memset(b, 'y', 4096); return 0; }
#else
EXPORT int GetName(char* b) { strcpy(b, "Stub"); return 0; }
EXPORT int GetStatusString(char* b) { strcpy(b, "stub idle"); return 0; }
#endif
EXPORT int GetUnitLabel(int i, char* u, char* l) { (void)i; strcpy(u, "nm"); strcpy(l, "Wavelength"); return 0; }
EXPORT int GetStartStepStop(int i, float* a, float* b, float* c) { (void)i; *a = 500; *b = 5; *c = 520; return 0; }
EXPORT int Configure(const char* f, int n) { (void)f; (void)n; return 0; }
EXPORT int GetCurveNumber(int* n) { *n = 5; return 5; }
#ifndef STUB_NO_HELPFILE
EXPORT int SetHelpFile(const char* f) { (void)f; return 0; }
#endif
