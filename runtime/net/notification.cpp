/*
 * Keeps int codes on a fixed-size stack, last in first out; popping an empty one gives -1.
 */
#include "net/notification.h"

namespace {

int notifications[QV_NOTIFICATION_STACK_SIZE];
int notificationDepth = 0;

}  // namespace

extern "C" {

int pushNotification(int code)
{
    // When full, the new code is dropped and the stored ones stay.
    if (notificationDepth >= QV_NOTIFICATION_STACK_SIZE) return QV_NOTIFICATION_STACK_SIZE;
    notifications[notificationDepth++] = code;
    return notificationDepth;
}

int popNotification(void)
{
    if (notificationDepth <= 0) return -1;
    return notifications[--notificationDepth];
}

}  // extern "C"
