#include "python/thread_exit.hpp"

#if ZH_STOPS_ENDED_THREADS
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

namespace {

// Never returns: the thread gives up nothing more (it holds no GIL, the
// interpreter having refused it), takes no signal meant for the process and
// sleeps until the process exits.
[[noreturn]] void stay_until_process_exit() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

}  // namespace

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception *exception,
                                                _Unwind_Context *context);
_Unwind_Reason_Code __real___gcc_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception *exception,
                                                _Unwind_Context *context);

// The personalities of every frame of the module (the link wraps them: the
// C++ one, and the C one that link-time optimisation gives some frames): a
// forced unwind while the interpreter finalises is a thread the interpreter
// ended because it asked for the GIL back; the thread stops in the first frame
// of ours the unwind meets, before any of our clean-ups or handlers runs.
// Everything else goes to the runtime's personality unchanged.
__attribute__((visibility("hidden"))) _Unwind_Reason_Code __wrap___gxx_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
    _Unwind_Exception *exception, _Unwind_Context *context) {
    if ((actions & _UA_FORCE_UNWIND) && _Py_IsFinalizing()) stay_until_process_exit();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

__attribute__((visibility("hidden"))) _Unwind_Reason_Code __wrap___gcc_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
    _Unwind_Exception *exception, _Unwind_Context *context) {
    if ((actions & _UA_FORCE_UNWIND) && _Py_IsFinalizing()) stay_until_process_exit();
    return __real___gcc_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"

#endif

namespace zh {

bool stops_ended_threads() { return ZH_STOPS_ENDED_THREADS != 0; }

}  // namespace zh
