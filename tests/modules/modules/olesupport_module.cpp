// A native stand-in for the OLE support library: its 20 functions by name, each doing nothing. Built a
// second time with Q7_OLE_SUPPORT_LACKS_SHADING, it lacks the last one, "OleUIDrawShading".
extern "C" {
int XformRectInPixelsToHimetric() { return 0; }
int XformSizeInPixelsToHimetric() { return 0; }
int XformSizeInHimetricToPixels() { return 0; }
int OleStdQueryInterface() { return 0; }
int OleStdCreateStorageOnHGlobal() { return 0; }
int OleStdDoConvert() { return 0; }
int OleStdDoTreatAsClass() { return 0; }
int OleStdSwitchDisplayAspect() { return 0; }
int OleStdSetIconInCache() { return 0; }
int OleStdGetData() { return 0; }
int OleStdGetPriorityClipboardFormat() { return 0; }
int OleStdIsDuplicateFormat() { return 0; }
int OleStdGetLenFilePrefixOfMoniker() { return 0; }
int OleStdFree() { return 0; }
int OleStdFreeString() { return 0; }
int OleStdCopyString() { return 0; }
int OleStdGetUserTypeOfClass() { return 0; }
int OleStdFillObjectDescriptorFromData() { return 0; }
int OleUIMetafilePictIconFree() { return 0; }
#ifndef Q7_OLE_SUPPORT_LACKS_SHADING
int OleUIDrawShading() { return 0; }
#endif
}
