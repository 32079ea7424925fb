#pragma once
// Seam through which a host that is under test scripts the module's services.
// A host that wants this exports a C function named "vd_mono_host_hooks"
// returning a pointer to this table; the module looks it up in the loading
// process (dlsym on the default scope) the first time it needs a service.
// Without it every service uses Qt and the real clock. Every field may be null.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum VdMonoBoxIcon { VD_MONO_ICON_WARNING = 1, VD_MONO_ICON_QUESTION = 2, VD_MONO_ICON_INFORMATION = 3 };
enum VdMonoBoxButtons {
    VD_MONO_BTN_OK = 0,
    VD_MONO_BTN_OKCANCEL = 1,
    VD_MONO_BTN_YESNO = 2,
    VD_MONO_BTN_YESNOCANCEL = 3
};
enum VdMonoBoxAnswer { VD_MONO_ANS_OK = 1, VD_MONO_ANS_CANCEL = 2, VD_MONO_ANS_YES = 6, VD_MONO_ANS_NO = 7 };

typedef struct VdMonoHostHooks {
    void* user;
    // Milliseconds on the host's clock; also drives the module's timers.
    int64_t (*now_ms)(void* user);
    // Called wherever the module lets window messages through.
    void (*pump)(void* user);
    // A message box; returns one of VdMonoBoxAnswer.
    int (*message_box)(void* user, int icon, const char* text, int buttons);
    // An open-file dialog; writes the chosen path (at most cap-1 bytes), returns 1 when chosen.
    int (*open_file)(void* user, const char* start_path, char* out, int cap);
    void (*beep)(void* user);
    // A help request: html != 0 for HTML Help; topic is the file's topic or null, context the number.
    void (*help)(void* user, int html, const char* file, const char* topic, int context);
    // Runs a modal window (the configuration editor); the widget is a QWidget*.
    void (*run_modal)(void* user, void* widget);
    // Filled by the module: fires every module timer due on the host's clock.
    void (*fire_timers)(void);
} VdMonoHostHooks;

typedef VdMonoHostHooks* (*VdMonoHostHooksFn)(void);

#ifdef __cplusplus
}
#endif
