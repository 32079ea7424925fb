#pragma once
// The monochromator module's exported functions, as a host binds them with
// dlsym. Every function returns an int status; negative means failure. Text
// buffers belong to the caller: 256 bytes for GetVersion, GetName and each of
// GetUnitLabel's two, 4096 bytes for GetStatusString. Texts are cut to fit.

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*MonoGetVersionFn)(char* buffer);
typedef int (*MonoGetSizeFn)(int* width, int* height);
typedef int (*MonoSetTestModeFn)(int mode);
typedef int (*MonoShowDlgFn)(int left, int top);
typedef int (*MonoHideDlgFn)(void);
typedef int (*MonoDockDlgFn)(int a, int b, int c, int* x, int* y);
typedef int (*MonoNextPosFn)(int* curve, float* position, float* param2, float* param3);
typedef int (*MonoStopScanFn)(void);
typedef int (*MonoRewindFn)(void);
typedef int (*MonoGetNameFn)(char* buffer);
typedef int (*MonoGetStatusStringFn)(char* buffer);
typedef int (*MonoGetParameterNumberFn)(void);
typedef int (*MonoGetUnitLabelFn)(int index, char* unit, char* label);
typedef int (*MonoGetStartStepStopFn)(int index, float* start, float* step, float* stop);
typedef int (*MonoConfigureFn)(const char* fileName, int maxCurves);
typedef int (*MonoGetCurveNumberFn)(int* count);
typedef int (*MonoFreeDLLFn)(void);
typedef int (*MonoSetHelpFileFn)(const char* fileName);

enum {
    MONO_NAME_BUFFER = 256,
    MONO_STATUS_BUFFER = 4096,
};

#ifdef __cplusplus
}
#endif
