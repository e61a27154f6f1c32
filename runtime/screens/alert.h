// The alert box: a modal box with a title, a message and an OK button with
// an optional cancel button, popping up over the game's screen. It runs in a
// modal session; the callback gets 1 for OK and 0 for cancel once the box
// has left the screen. Runtime thread only.
#ifndef QV_SCREENS_ALERT_H
#define QV_SCREENS_ALERT_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QVAlertCallback)(int ok, void* userdata);

// title must not be null. A null cancel text shows only OK. The texts are
// copied. Refused (logged) while an alert is showing.
void qv_showAlert(const char* title, const char* message, const char* okText, const char* cancelText,
                  int cancelFirst, QVAlertCallback callback, void* userdata);
int qv_alertIsRunning(void);
// 0 appearing, 1 shown, 2 leaving; -1 when no alert runs.
int qv_alertState(void);

#ifdef __cplusplus
}
#endif

#endif
