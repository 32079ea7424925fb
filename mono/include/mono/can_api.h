#pragma once
/* The CAN interface library the monochromator module loads at run time for
 * the stepper-motor module on the bus. Any library that exports these four
 * functions with C linkage can stand behind it (a simulated one for tests, or
 * one over the kernel's CAN sockets). All calls come from one thread. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One frame, 14 bytes, packed; ID little-endian as the machine stores it. */
#pragma pack(push, 1)
typedef struct TCanMessage {
    uint32_t ID;     /* identifier */
    uint8_t MSGTYPE; /* VD_CAN_MSGTYPE_* bits; 0 for a standard data frame */
    uint8_t LEN;     /* data bytes, 0 to 8 */
    uint8_t DATA[8];
} TCanMessage;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(TCanMessage) == 14, "the frame record is 14 packed bytes");
#else
_Static_assert(sizeof(TCanMessage) == 14, "the frame record is 14 packed bytes");
#endif

enum {
    VD_CAN_MSGTYPE_REMOTE = 0x01,
    VD_CAN_MSGTYPE_EXTENDED = 0x02,
};

/* Status word bits of CAN_Write and CAN_Read; 0 is success. */
enum {
    VD_CAN_BUS_LIGHT = 0x0004,
    VD_CAN_BUS_HEAVY = 0x0008,
    VD_CAN_BUS_OFF = 0x0010,
    VD_CAN_RX_EMPTY = 0x0020, /* CAN_Read: no frame was waiting */
    VD_CAN_TX_FULL = 0x0080,
    VD_CAN_NO_DRIVER = 0x0200,
    VD_CAN_RESOURCE = 0x2000,
};

/* CAN_Init's arguments as the module passes them: 500 kbit/s, 11-bit identifiers. */
enum { VD_CAN_BITRATE_500K = 0x001C, VD_CAN_STANDARD_FRAMES = 0 };

typedef uint32_t (*CAN_InitFn)(uint16_t bitTiming, int frameKind);
typedef uint32_t (*CAN_CloseFn)(void);
typedef uint32_t (*CAN_WriteFn)(TCanMessage* frame);
typedef uint32_t (*CAN_ReadFn)(TCanMessage* frame);

#ifdef __cplusplus
}
#endif
