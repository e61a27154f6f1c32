// A stack of integer notification codes that one system program leaves for
// the next (the system Lua functions "pushNotification" and
// "popNotification"). It lasts the whole run and is never saved. Game
// thread only.
#ifndef QV_NET_NOTIFICATION_H
#define QV_NET_NOTIFICATION_H

#ifdef __cplusplus
extern "C" {
#endif

#define QV_NOTIFICATION_STACK_SIZE 128

// The new depth; on a full stack the code is dropped and 128 returned.
int pushNotification(int code);
// The newest code, or -1 on an empty stack.
int popNotification(void);

#ifdef __cplusplus
}
#endif

#endif
