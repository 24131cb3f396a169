// The bounce-report path.
#pragma once

// On arrival: msgnum and tagline hold the number and the token that bounce_main took, and
// ssin reads descriptor 0 from its start again (bounce_main rewound it and attached the
// stream afresh), so the report is read from its first line. Records and stores each
// failure paragraph; ends with exit_ok after the closing hook, or through an exit routine.
[[noreturn]] void report_main();
