#include "python/thread_exit.hpp"

// ZH_EXIT_PROTECTION is set by CMakeLists.txt for this file alone, together
// with the link's --wrap of the personality routines: one choice decides both.
#if defined(ZH_EXIT_PROTECTION) && ZH_EXIT_PROTECTION
#if !defined(__linux__) || !defined(__GLIBCXX__)
#error "ZH_EXIT_PROTECTION needs Linux and the GNU C++ library"
#endif
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

namespace {

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// Whether this thread holds the GIL (read without any check that could fail).
bool holds_gil() {
    PyThreadState *own = PyGILState_GetThisThreadState();
#if PY_VERSION_HEX >= 0x030D0000
    return own && own == PyThreadState_GetUnchecked();
#else
    return own && own == _PyThreadState_UncheckedGet();
#endif
}

// Never returns: the thread leaves this module's exit sections (nobody waits
// for it there), gives up the GIL if it holds it, takes no signal meant for
// the process and sleeps until the process exits.
[[noreturn]] void stay_until_process_exit() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (zh::thread_exit::counted) {
        zh::thread_exit::counted = false;
        --zh::thread_exit::running;
    }
    if (!finalizing() && holds_gil()) PyEval_SaveThread();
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
// C++ one, and the C one that link-time optimisation gives some frames). A
// forced unwind ends the thread: the interpreter ending a thread that asked
// for the GIL back while it finalises, pthread_exit (or pthread_cancel,
// see thread_exit.hpp). Our
// clean-ups would then run where nothing holds the GIL for them (the thread
// gave it up in a callee, or the interpreter refused it), and a frame that
// catches the unwind aborts the process: the thread stops in the first frame
// of ours the unwind meets, before any clean-up or handler of ours has run.
// Everything else goes to the runtime's personality unchanged.
__attribute__((visibility("hidden"))) _Unwind_Reason_Code __wrap___gxx_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
    _Unwind_Exception *exception, _Unwind_Context *context) {
    if (actions & _UA_FORCE_UNWIND) stay_until_process_exit();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

__attribute__((visibility("hidden"))) _Unwind_Reason_Code __wrap___gcc_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class,
    _Unwind_Exception *exception, _Unwind_Context *context) {
    if (actions & _UA_FORCE_UNWIND) stay_until_process_exit();
    return __real___gcc_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"

namespace zh {

bool stops_ended_threads() { return true; }

}  // namespace zh

#else

namespace zh {

bool stops_ended_threads() { return false; }

}  // namespace zh

#endif
