/*
 * Calls the handler as a function and turns its exit code into the process status. One hook feeds
 * its output to the line splitter; the other receives its exit code, fixes the outcome and picks
 * the closing line.
 */
#include "handler_run.h"

#include "crash.h"
#include "entry.h"
#include "mail_log.h"
#include "output.h"
#include "own.h"
#include "signals.h"
#include "strerr.h"

namespace {

// The handler's own statuses.
constexpr int handler_ok = 0, handler_permanent = 100, handler_temporary = 111;
constexpr const char *handler_name = "tolva-receipt";

void take_line(const char *bytes, uint32_t len) {
    output_take(bytes, len);
}

[[noreturn]] void handler_end(int code) {
    // Signals are held before the last line is closed and read, so that an interrupt cannot
    // replace the outcome being worked out here.
    signals_status_decided();
    output_end();
    int status = ex_tempfail;
    if (code == handler_ok) {
        status = ex_ok;
    } else if (code == handler_permanent) {
        status = ex_nouser;
    } else if (code != handler_temporary) {
        own_start("fatal: ");
        own_cats(handler_name);
        own_cats(" ended with status ");
        own_num(static_cast<uint32_t>(code));
        end_own(ex_tempfail, mail_log_err);
    }
    uint32_t len = 0;
    const char *last = output_last(&len);
    // This line went to the mail log when it was completed; going through end_own would log it
    // twice.
    if (len) {
        end_with_line(status, last, len);
    }
    own_start(code == handler_ok ? "info: " : "fatal: ");
    own_cats(handler_name);
    own_cats(" ended with status ");
    own_num(static_cast<uint32_t>(code));
    own_cats(" and printed nothing");
    end_own(status, code == handler_ok ? mail_log_info : mail_log_err);
}

}  // namespace

void run_handler(const invocation &inv) {
    // Room for the name, an optional flag, the directory and the closing null; without a flag argc
    // ends at 2.
    char *argv[4] = {const_cast<char *>(handler_name), nullptr, nullptr, nullptr};
    int argc = 1;
    if (inv.flag) {
        argv[argc++] = const_cast<char *>(inv.flag);
    }
    argv[argc++] = const_cast<char *>(inv.listdir);
    strerr_hooks(take_line, handler_end);
    crash_handler_started();
    handler_main(argc, argv);
}
