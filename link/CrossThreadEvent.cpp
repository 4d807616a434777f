/*
 * Posts an event to another thread's receiver, telling ThreadSanitizer of the handover.
 */
#include "link/CrossThreadEvent.h"

void PostCrossThreadEvent(QObject* receiver, QEvent* event) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(receiver, event);
}
