// Imported first by a node test, before any page module: turns on the
// history's check of commits that name what they changed (history.js reads
// the switch once, when it loads), as CHECK_COMMITS does for browser pages.
globalThis.brimvaleCheckNamed = true;
