/* A core whose texts are fixed bytes: invalid UTF-8 and null answers. */
#include <stddef.h>
int SetConfig(const char* document) { return document ? 0 : 1; }
int StartBox(void) { return 0; }
int StopBox(void) { return 0; }
const char* GetMessage(void) { return "bad \xff byte"; }
const char* GetStatus(void) { return NULL; }
const char* GetVersion(void) { return NULL; }
