/* A core with only some of the six exports, to check that loading refuses it. */
int SetConfig(const char* document) { return document ? 0 : 1; }
int StartBox(void) { return 0; }
