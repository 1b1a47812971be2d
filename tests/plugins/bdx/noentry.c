/* NOENTRY.BDX: a library with neither entry. */
int Something(void);
int Something(void) { return 42; }
