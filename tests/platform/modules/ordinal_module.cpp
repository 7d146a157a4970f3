// A native module whose entries are found by ordinal: entry n is exported as "ordinal_<n>".
extern "C" int ordinal_3() { return 33; }
extern "C" int ordinal_1634() { return 1634; }
extern "C" int Named() { return 1; }
