#include "reason.h"

#include <string.h>

#include "case.h"
#include "str.h"

namespace {

struct phrase {
    const char *words;  // lower case; matched without regard to ASCII case
    const char *reason;
};

// Narrow phrases first: "quota" must win over "rejected", "relay access denied" over
// "access denied", a user's full mailbox over a policy word in the same reply.
constexpr phrase phrases[] = {
    // A local delivery program that failed: whatever it printed ("No such user", a path) is
    // its own trouble, not the address's.
    {"procmail", "mailererror"},
    {"pipe to |", "mailererror"},
    {"command died with", "mailererror"},
    {"command output:", "mailererror"},
    {"mailer error", "mailererror"},
    {"mail delivery program", "mailererror"},
    // What is said of the sender's address is no verdict on the recipient's.
    {"domain of sender", "rejected"},
    {"sender address rejected", "rejected"},
    {"sender rejected", "rejected"},
    {"sender verify failed", "rejected"},
    {"purported responsible address", "rejected"},
    {"'send mail as'", "rejected"},
    // A mailing list's group that may not exist or takes no post from this sender, in the
    // languages of its notices.
    {"permission to post", "rejected"},
    {"nicht die erforderlichen berechtigungen", "rejected"},
    {"no tienes los permisos", "rejected"},
    {"\xe6\x8a\x95\xe7\xa8\xbf\xe3\x81\x99\xe3\x82\x8b\xe6\xa8\xa9\xe9\x99\x90\xe3\x81\x8c\xe3\x81"
     "\xaa\xe3\x81\x84",
     "rejected"},
    {"\xd8\xba\xd9\x8a\xd8\xb1 \xd9\x85\xd8\xb5\xd8\xb1\xd8\xad \xd9\x84\xd9\x83 "
     "\xd8\xa8\xd8\xa5\xd8\xb1\xd8\xb3\xd8\xa7\xd9\x84",
     "rejected"},
    {"pas autoris\xc3\xa9 \xc3\xa0 lui envoyer", "rejected"},
    {"\xe0\xa4\xaa\xe0\xa5\x8b\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\x9f "
     "\xe0\xa4\x95\xe0\xa4\xb0\xe0\xa4\xa8\xe0\xa5\x87 \xe0\xa4\x95\xe0\xa5\x80 "
     "\xe0\xa4\x85\xe0\xa4\xa8\xe0\xa5\x81\xe0\xa4\xae\xe0\xa4\xa4\xe0\xa4\xbf",
     "rejected"},
    {"\xe5\xbc\xb5\xe8\xb2\xbc\xe7\x95\x99\xe8\xa8\x80\xe7\x9a\x84\xe6\xac\x8a\xe9\x99\x90",
     "rejected"},
    // Microsoft's edge turns away an address its directory does not hold in these words.
    {"recipient address rejected: access denied", "userunknown"},
    {"not configured to relay", "norelaying"},
    {"no relaying", "norelaying"},
    {"relay access denied", "norelaying"},
    {"relaying denied", "norelaying"},
    {"relay not permitted", "norelaying"},
    {"not permitted to relay", "norelaying"},
    {"unable to relay", "norelaying"},
    {"relaying not allowed", "norelaying"},
    {"we do not relay", "norelaying"},
    {"mailbox full", "mailboxfull"},
    {"mailbox is full", "mailboxfull"},
    {"mailbox has exceeded", "mailboxfull"},
    {"mailbox exceeded", "mailboxfull"},
    {"over quota", "mailboxfull"},
    {"overquota", "mailboxfull"},
    {"quota exceeded", "mailboxfull"},
    {"exceeded its quota", "mailboxfull"},
    {"exceeds quota", "mailboxfull"},
    {"exceed the quota", "mailboxfull"},
    {"over its quota", "mailboxfull"},
    {"out of storage", "mailboxfull"},
    {"insufficient storage", "mailboxfull"},
    {"exceeded storage", "mailboxfull"},
    {"mailbox size limit", "mailboxfull"},
    {"disk quota", "mailboxfull"},
    {"full mailbox", "mailboxfull"},
    {"mail box full", "mailboxfull"},
    {"too much mail", "mailboxfull"},
    {"mail box exceeded", "mailboxfull"},
    {"quota", "mailboxfull"},
    {"size limit exceeded", "mesgtoobig"},
    {"message size limit", "mesgtoobig"},
    {"message too large", "mesgtoobig"},
    {"message is too large", "mesgtoobig"},
    {"message too big", "mesgtoobig"},
    {"message size exceeds", "mesgtoobig"},
    {"exceeds size limit", "mesgtoobig"},
    {"message length exceeds", "mesgtoobig"},
    {"size exceeds the maximum", "mesgtoobig"},
    {"exceeds the maximum size", "mesgtoobig"},
    {"exceeded the maximum message size", "mesgtoobig"},
    {"mailbox name not allowed", "userunknown"},
    {"has moved", "hasmoved"},
    {"address has changed", "hasmoved"},
    {"moved to a new", "hasmoved"},
    {"no longer valid", "hasmoved"},
    {"does not accept mail", "notaccept"},
    {"does not accept e-mail", "notaccept"},
    {"null mx", "notaccept"},
    {"indicated no smtp service", "notaccept"},
    {"no mx record", "notaccept"},
    {"not accepting mail", "notaccept"},
    {"accepts no mail", "notaccept"},
    {"couldn't find any host named", "hostunknown"},
    {"domain is not reachable", "hostunknown"},
    {"host not found, try again", "networkerror"},
    {"host unknown", "hostunknown"},
    {"unknown host", "hostunknown"},
    {"host not found", "hostunknown"},
    {"domain not found", "hostunknown"},
    {"no such domain", "hostunknown"},
    {"domain does not exist", "hostunknown"},
    {"domain name not found", "hostunknown"},
    {"unknown domain", "hostunknown"},
    {"unrouteable mail domain", "hostunknown"},
    {"unroutable mail domain", "hostunknown"},
    {"name or service not known", "hostunknown"},
    {"name service error", "hostunknown"},
    {"mx lookup", "hostunknown"},
    {"nxdomain", "hostunknown"},
    {"host or domain name not found", "hostunknown"},
    {"domain is not valid", "hostunknown"},
    {"invalid domain", "hostunknown"},
    {"illegal host", "hostunknown"},
    {"temporarily suspended", "suspend"},
    {"account has been suspended", "suspend"},
    {"account is suspended", "suspend"},
    {"mailbox is suspended", "suspend"},
    {"suspended", "suspend"},
    {"mailbox disabled", "suspend"},
    {"account disabled", "suspend"},
    {"account has been disabled", "suspend"},
    {"account is disabled", "suspend"},
    {"is disabled", "suspend"},
    {"deactivated", "suspend"},
    {"inactive", "suspend"},
    {"not active", "suspend"},
    {"account is locked", "suspend"},
    {"invalid final delivery userid", "userunknown"},
    {"not listed in", "userunknown"},
    {"recipients this hour", "speeding"},
    {"too many recipients", "toomanyconn"},
    {"address not found", "userunknown"},
    {"address couldn't be found", "userunknown"},
    {"user unknown", "userunknown"},
    {"unknown user", "userunknown"},
    {"no such user", "userunknown"},
    {"user not found", "userunknown"},
    {"user does not exist", "userunknown"},
    {"user doesn't exist", "userunknown"},
    {"recipient unknown", "userunknown"},
    {"unknown recipient", "userunknown"},
    {"recipient not found", "userunknown"},
    {"no such recipient", "userunknown"},
    {"invalid recipient", "userunknown"},
    {"no such mailbox", "userunknown"},
    {"mailbox not found", "userunknown"},
    {"mailbox does not exist", "userunknown"},
    {"mailbox unavailable", "userunknown"},
    {"mailbox is unavailable", "userunknown"},
    {"invalid mailbox", "userunknown"},
    {"not a valid mailbox", "userunknown"},
    {"no mailbox", "userunknown"},
    {"unknown local part", "userunknown"},
    {"unknown address", "userunknown"},
    {"address unknown", "userunknown"},
    {"unrouteable address", "userunknown"},
    {"unroutable address", "userunknown"},
    {"account does not exist", "userunknown"},
    {"account that you tried to reach does not exist", "userunknown"},
    {"does not exist", "userunknown"},
    {"not exist", "userunknown"},
    {"bad destination mailbox", "userunknown"},
    {"invalid address", "userunknown"},
    {"addressee unknown", "userunknown"},
    {"unknown or illegal alias", "userunknown"},
    {"no such person", "userunknown"},
    {"not our customer", "userunknown"},
    {"user invalid", "userunknown"},
    {"user doesn't have a", "userunknown"},
    {"is not a valid", "userunknown"},
    {"no valid recipients", "userunknown"},
    {"envelope expired", "expired"},
    {"could not deliver for the last", "expired"},
    {"has been in the queue", "expired"},
    {"not going to try again", "expired"},
    {"did not accept our requests to connect", "expired"},
    {"delivery expired", "expired"},
    {"retry time not reached", "expired"},
    {"retry timeout exceeded", "expired"},
    {"delivery time expired", "expired"},
    {"message expired", "expired"},
    {"could not be delivered within", "expired"},
    {"could not be delivered for", "expired"},
    {"not delivered within", "expired"},
    {"have not been able to deliver", "expired"},
    {"too long in the queue", "expired"},
    // A failure, not a delay: the agent gave up after its connections timed out.
    {"connection timed out", "expired"},
    {"blacklisted url", "spamdetected"},
    {"url in message", "spamdetected"},
    {"blacklist", "blocked"},
    {"blocklist", "blocked"},
    {"black list", "blocked"},
    {"block list", "blocked"},
    {"spamhaus", "blocked"},
    {"listed in", "blocked"},
    {"rbl", "blocked"},
    {"client host rejected", "blocked"},
    {"client host blocked", "blocked"},
    {"ip source bloquee", "blocked"},
    {"user complaints", "blocked"},
    {"poor reputation", "badreputation"},
    {"low reputation", "badreputation"},
    {"bad reputation", "badreputation"},
    // The form of the message, before a spam filter's words that may follow in the reply.
    {"rfc 5322", "notcompliantrfc"},
    {"rfc 2822", "notcompliantrfc"},
    {"rfc5322", "notcompliantrfc"},
    {"multiple addresses in from", "notcompliantrfc"},
    {"recipient preferences", "filtered"},
    {"virus", "virusdetected"},
    {"spam", "spamdetected"},
    {"ube,", "spamdetected"},
    {"ube ", "spamdetected"},
    {"content rejected", "spamdetected"},
    {"junk mail", "spamdetected"},
    {"unsolicited", "spamdetected"},
    {"ptr resource record", "requireptr"},
    {"reverse dns", "requireptr"},
    {"ptr record", "requireptr"},
    {"no ptr", "requireptr"},
    {"reverse lookup", "requireptr"},
    {"duplicate header", "contenterror"},
    {"unauthenticated email", "authfailure"},
    {"spf", "authfailure"},
    {"dmarc", "authfailure"},
    {"dkim", "authfailure"},
    {"too many connections", "toomanyconn"},
    {"too many concurrent", "toomanyconn"},
    {"connection rate limit", "toomanyconn"},
    {"frequency limited", "toomanyconn"},
    {"rate limit", "speeding"},
    {"sending rate", "speeding"},
    {"connection refused", "networkerror"},

    {"network error", "networkerror"},
    {"no route to host", "networkerror"},
    {"connection reset", "networkerror"},
    {"host not reachable", "networkerror"},
    {"protocol error", "networkerror"},
    {"syntax error", "syntaxerror"},
    {"insufficient permission", "systemerror"},
    {"service currently unavailable", "systemerror"},
    {"service refused", "systemerror"},
    {"not accepting connections", "blocked"},
    {"insufficient system resources", "systemerror"},
    {"on hold", "onhold"},
    {"policy reasons", "policyviolation"},
    {"header error", "policyviolation"},
    {"potential security issue", "policyviolation"},
    {"delivery not authorized", "securityerror"},
    // A loop between agents is a routing fault, whatever error an agent calls it.
    {"too many hops", "networkerror"},
    {"hop count exceeded", "networkerror"},
    {"forwarded more than the maximum", "networkerror"},
    {"mail loop", "networkerror"},
    {"system error", "systemerror"},
    {"internal error", "systemerror"},
    {"local error", "systemerror"},
    {"system config error", "systemerror"},
    {"loops back to myself", "systemerror"},
};

// Words that say a delivery was refused but not why: read only when neither a narrow
// phrase nor the status code says more.
constexpr phrase broad[] = {
    // Postfix's words before the cause it names, when neither a narrower phrase nor the code
    // said more.
    {"recipient address rejected", "userunknown"},
    {"address rejected", "userunknown"},
    {"blocked", "blocked"},
    {"access denied", "blocked"},
    {"policy", "policyviolation"},
    {"prohibited", "policyviolation"},
    {"not allowed", "policyviolation"},
    {"filtered", "filtered"},
    {"not authorized", "rejected"},
    {"refused", "rejected"},
    {"rejected", "rejected"},
};

struct code_reason {
    const char *code;  // class digit replaced by "x" matches 4 and 5
    const char *reason;
};

// The subject and detail of RFC 3463 that name one cause; the others (X.0.0, X.7.1, ...)
// are too broad to say which.
constexpr code_reason codes[] = {
    {"x.1.1", "userunknown"},   {"x.1.0", "userunknown"},   {"x.1.3", "userunknown"},
    {"x.1.10", "notaccept"},    {"x.1.2", "hostunknown"},   {"x.1.6", "hasmoved"},
    {"x.1.8", "rejected"},      {"x.1.7", "rejected"},      {"x.2.1", "suspend"},
    {"x.2.2", "mailboxfull"},   {"x.2.3", "mesgtoobig"},    {"x.3.4", "mesgtoobig"},
    {"x.2.0", "filtered"},      {"x.3.0", "systemerror"},   {"x.3.5", "systemerror"},
    {"x.3.2", "systemerror"},   {"x.4.4", "hostunknown"},   {"x.4.7", "expired"},
    {"x.4.1", "networkerror"},  {"x.4.2", "networkerror"},  {"x.4.6", "networkerror"},
    {"x.7.26", "authfailure"},  {"x.7.23", "authfailure"},  {"x.7.25", "requireptr"},
    {"x.7.13", "suspend"},      {"x.7.9", "securityerror"}, {"x.7.8", "securityerror"},
    {"x.7.7", "securityerror"}, {"x.6.0", "contenterror"},  {"x.5.3", "toomanyconn"},
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_word_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the phrase first occurs in p[0, n) at a start of a word (ASCII case folded), or n.
uint32_t phrase_at(const char *p, uint32_t n, const char *words) {
    const uint32_t len = str_len(words);
    for (uint32_t i = 0; i + len <= n; ++i) {
        if ((i == 0 || !is_word_byte(p[i - 1])) && !case_diffb(p + i, len, words)) {
            return i;
        }
    }
    return n;
}

bool has_phrase(const char *p, uint32_t n, const char *words) {
    return phrase_at(p, n, words) < n;
}

bool is(const char *reason, const char *name) {
    return reason && !str_diff(reason, name);
}

struct stage_mark {
    const char *words;
    smtp_stage stage;
};

// How agents say which command the reply answered.
constexpr stage_mark stage_marks[] = {
    {"end of data command", smtp_stage::data},
    {"reply to data command", smtp_stage::data},
    {"after end of data", smtp_stage::data},
    {"after data", smtp_stage::data},
    {"did not like our final data", smtp_stage::data},
    {"did not like our data", smtp_stage::data},
    {"smtp command data", smtp_stage::data},
    {"reply to mail from command", smtp_stage::mail},
    {"after mail from", smtp_stage::mail},
    {"did not like our mail from", smtp_stage::mail},
    {"reply to rcpt to command", smtp_stage::rcpt},
    {"after rcpt to", smtp_stage::rcpt},
    {"did not like our rcpt to", smtp_stage::rcpt},
    {"after initial connection", smtp_stage::connect},
    {"after ehlo", smtp_stage::connect},
    {"after helo", smtp_stage::connect},
    {"reply to ehlo command", smtp_stage::connect},
    {"reply to helo command", smtp_stage::connect},
    {"refused to talk to me", smtp_stage::connect},
};

// The command of a transcript line ">>> RCPT To:<...>".
smtp_stage command_stage(const char *p, uint32_t n) {
    constexpr stage_mark commands[] = {
        {"data", smtp_stage::data}, {".", smtp_stage::data},       {"mail", smtp_stage::mail},
        {"rcpt", smtp_stage::rcpt}, {"ehlo", smtp_stage::connect}, {"helo", smtp_stage::connect},
    };
    for (const stage_mark &c : commands) {
        const uint32_t len = str_len(c.words);
        if (n >= len && !case_diffb(p, len, c.words) && (n == len || !is_word_byte(p[len]))) {
            return c.stage;
        }
    }
    return smtp_stage::none;
}

// True when p[0, n) holds a reply line ("<<< ") before the next command (">>> ").
bool more_replies(const char *p, uint32_t n) {
    for (uint32_t i = 0; i + 4 <= n; ++i) {
        if (i > 0 && p[i - 1] != '\n' && p[i - 1] != ' ') {
            continue;
        }
        if (!memcmp(p + i, ">>> ", 4)) {
            return false;
        }
        if (!memcmp(p + i, "<<< ", 4)) {
            return true;
        }
    }
    return false;
}

}  // namespace

smtp_stage reason_transcript(const char *p, uint32_t n) {
    uint32_t command = n;
    for (uint32_t i = 0; i + 5 <= n; ++i) {
        if (p[i] != '<' && p[i] != '>') {
            continue;
        }
        if (i > 0 && p[i - 1] != ' ' && p[i - 1] != '\n' && p[i - 1] != '\t') {
            continue;
        }
        if (p[i] == '>' && !memcmp(p + i, ">>> ", 4)) {
            command = i + 4;
        } else if (p[i] == '<' && !memcmp(p + i, "<<< ", 4) &&
                   (p[i + 4] == '4' || p[i + 4] == '5') && command < n) {
            const smtp_stage st = command_stage(p + command, i - command);
            if (st == smtp_stage::data && more_replies(p + i + 4, n - i - 4)) {
                // Pipelined: the first reply after DATA answers a recipient sent before it,
                // DATA's own comes after ("503 Need RCPT", "554 no valid recipients").
                return smtp_stage::rcpt;
            }
            if (st != smtp_stage::none) {
                return st;
            }
        }
    }
    return smtp_stage::none;
}

smtp_stage reason_stage(const char *p, uint32_t n) {
    const smtp_stage in_transcript = reason_transcript(p, n);
    if (in_transcript != smtp_stage::none) {
        return in_transcript;
    }
    uint32_t first = n;
    smtp_stage st = smtp_stage::none;
    for (const stage_mark &m : stage_marks) {
        const uint32_t at = phrase_at(p, first, m.words);
        if (at < first) {
            first = at;
            st = m.stage;
        }
    }
    return st;
}

bool reason_find_code(const char *p, uint32_t n, uint32_t *at, uint32_t *len) {
    for (uint32_t i = 0; i + 5 <= n; ++i) {
        if ((p[i] != '2' && p[i] != '4' && p[i] != '5') || p[i + 1] != '.') {
            continue;
        }
        if (i > 0 && (is_digit(p[i - 1]) || p[i - 1] == '.')) {
            continue;
        }
        uint32_t j = i + 2;
        uint32_t d = 0;
        while (j < n && is_digit(p[j]) && d < 4) {
            ++j;
            ++d;
        }
        if (d == 0 || d > 3 || j >= n || p[j] != '.') {
            continue;
        }
        ++j;
        d = 0;
        while (j < n && is_digit(p[j]) && d < 4) {
            ++j;
            ++d;
        }
        if (d == 0 || d > 3 ||
            (j < n && (is_digit(p[j]) || (p[j] == '.' && j + 1 < n && is_digit(p[j + 1]))))) {
            continue;
        }
        *at = i;
        *len = j - i;
        return true;
    }
    return false;
}

bool reason_find_reply(const char *p, uint32_t n, uint32_t *at) {
    for (uint32_t i = 0; i + 3 <= n; ++i) {
        if ((p[i] != '2' && p[i] != '4' && p[i] != '5') || !is_digit(p[i + 1]) ||
            !is_digit(p[i + 2])) {
            continue;
        }
        if (i > 0 && (is_word_byte(p[i - 1]) || p[i - 1] == '.' || p[i - 1] == '-')) {
            continue;
        }
        if (i + 3 < n && (is_word_byte(p[i + 3]) || p[i + 3] == '.')) {
            continue;
        }
        *at = i;
        return true;
    }
    return false;
}

const char *reason_of(const char *status, const char *diag, uint32_t n, smtp_stage stage) {
    // The reply's own words on the command come first.
    const smtp_stage own = reason_stage(diag, n);
    if (own != smtp_stage::none) {
        stage = own;
    }
    // Postfix's words of its queue before the cause it names: no word on the mailbox.
    constexpr char queue[] = "delivery temporarily suspended";
    const uint32_t q = phrase_at(diag, n, queue);
    if (q < n) {
        const uint32_t skip = q + str_len(queue);
        diag += skip;
        n -= skip;
    }
    const char *by_code = nullptr;
    if (status[0] == '4' || status[0] == '5') {
        for (const code_reason &c : codes) {
            if (!str_diff(status + 1, c.code + 1)) {
                by_code = c.reason;
                break;
            }
        }
    }
    // These codes name a check that the words around them ("recipient address rejected",
    // "user unknown" in a template) do not; a code of the sender's address (X.1.7, X.1.8)
    // says that what the words call unknown is the sender.
    if (is(by_code, "authfailure") || is(by_code, "requireptr") || is(by_code, "rejected")) {
        return by_code;
    }
    const char *found = by_code;
    for (const phrase &ph : phrases) {
        if (has_phrase(diag, n, ph.words)) {
            found = ph.reason;
            break;
        }
    }
    // A name server that did not answer this time says nothing sure about the domain.
    if (found && !str_diff(found, "hostunknown") && status[0] == '4') {
        return "networkerror";
    }
    if (!found) {
        for (const phrase &ph : broad) {
            if (has_phrase(diag, n, ph.words)) {
                found = ph.reason;
                break;
            }
        }
    }
    // A content code (X.6.X) says that what was refused was the form of the message.
    if (is(found, "spamdetected") && is(by_code, "contenterror")) {
        return by_code;
    }
    const bool unsure = !found || is(found, "userunknown") || is(found, "hostunknown") ||
                        is(found, "rejected") || is(found, "filtered");
    // An agent checks its recipients at RCPT; "user unknown" in reply to the message's
    // text is a filter's verdict, which says nothing sure about the address.
    if (stage == smtp_stage::data && is(found, "userunknown")) {
        return "filtered";
    }
    // A refusal of the sender's address, or of the client before any address was sent, says
    // nothing of the recipient.
    if (stage == smtp_stage::mail && unsure) {
        return "rejected";
    }
    if (stage == smtp_stage::connect && unsure) {
        return "blocked";
    }
    if (found) {
        return found;
    }
    // A reply code alone says too little: 550 is the answer to an unknown user and to a
    // blocked sender alike. Only 552 names one cause.
    if (!str_diff(status, "552")) {
        return "mailboxfull";
    }
    return "undefined";
}

const char *class_of(const char *reason, const char *status) {
    constexpr const char *hard[] = {"userunknown", "hostunknown", "hasmoved", "notaccept"};
    for (const char *h : hard) {
        if (!str_diff(reason, h)) {
            // An address that takes no mail for now (a 4xx reply) may take it later.
            return !str_diff(reason, "notaccept") && status[0] == '4' ? "soft" : "hard";
        }
    }
    // A temporary failure may pass, whatever its cause.
    if (!str_diff(reason, "undefined") && status[0] == '4') {
        return "soft";
    }
    constexpr const char *none[] = {"undefined", "vacation", "delivered", "feedback", "delayed"};
    for (const char *u : none) {
        if (!str_diff(reason, u)) {
            return "unknown";
        }
    }
    return "soft";
}
