#pragma once
/* Control interface of the simulated CAN library (libvdcansim.so): a test
 * looks these up in the same library the module loaded. The library holds one
 * stepper-motor module behind the four entry points of mono/can_api.h. */
#include "mono/can_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VdCanSimOptions {
    int module_number;    /* the module answers SET MBLOCK for this number */
    int physical;         /* motor position in steps at power-up; the lower switch closes at 0 and below */
    int steps_per_ms;     /* speed of a move; 0: a move takes no time */
    int latency_ms;       /* delay of every frame the module sends */
    int bounces;          /* extra changes of the lower switch each time it opens */
    uint32_t init_status; /* what CAN_Init answers */
    int lower_input;      /* switch input (1 to 4) of the lower limit switch */
} VdCanSimOptions;

typedef void (*VdCanSimResetFn)(const VdCanSimOptions* options);
typedef void (*VdCanSimSetClockFn)(int64_t (*now_ms)(void* user), void* user);
typedef int (*VdCanSimCountFn)(void);
typedef void (*VdCanSimFailFn)(uint32_t status, int count);
typedef void (*VdCanSimFloodFn)(int frames, uint32_t id, uint8_t msgtype);
typedef void (*VdCanSimSwitchFn)(int on);
typedef int (*VdCanSimSentFn)(int index, TCanMessage* out);
typedef void (*VdCanSimVoidFn)(void);
typedef void (*VdCanSimInjectFn)(const TCanMessage* frame);

/* Entry points (names as exported):
 * vdcansim_reset(options)           back to power-up with these options (null: defaults)
 * vdcansim_set_clock(fn, user)      the clock in ms (null: the real clock)
 * vdcansim_init_count(), vdcansim_close_count(), vdcansim_open()
 * vdcansim_physical(), vdcansim_counter()
 * vdcansim_fail_writes(status, n), vdcansim_fail_reads(status, n)
 * vdcansim_flood(frames, id, msgtype)  frames queued for reading at once
 * vdcansim_mod_on()                 the module restarts and announces it
 * vdcansim_lose_stop_replies(on), vdcansim_silent(on)
 * vdcansim_sent_count(), vdcansim_sent(i, out)  frames the module received
 * vdcansim_queued()                 frames waiting to be read
 * vdcansim_inject(frame)            one frame queued for reading at once */

#ifdef __cplusplus
}
#endif
