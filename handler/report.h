// The bounce-report path.
#pragma once

// On arrival: msgnum and tagline hold the number and the token that bounce_main took, and
// ssin reads descriptor 0 from its start again (bounce_main rewound it and attached the
// stream afresh), so the report is read from its first line. Records and stores each
// failure paragraph; ends with exit_ok after the closing hook, or through an exit routine.
// Where the report would end as trash before it recorded a failure, and the control file dsn
// (digest/dsn in digest mode) exists, the whole message is read again from descriptor 0 as a
// notification (notice.h): each failed recipient is recorded once and stored with the blocks
// that name it as its bounce text; with none, the run still ends as trash.
[[noreturn]] void report_main();

// Whether the list reads notifications: the control file dsn (digest/dsn in digest mode) is
// present. Ends the run with a temporary failure when its presence cannot be told.
[[nodiscard]] bool dsn_wanted();
