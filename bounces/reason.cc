#include "reason.h"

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
    {"has moved", "hasmoved"},
    {"address has changed", "hasmoved"},
    {"moved to a new", "hasmoved"},
    {"no longer valid", "hasmoved"},
    {"does not accept mail", "notaccept"},
    {"does not accept e-mail", "notaccept"},
    {"null mx", "notaccept"},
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
    {"no mx record", "hostunknown"},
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
    {"have not been able to deliver", "expired"},
    {"too long in the queue", "expired"},
    {"blacklist", "blocked"},
    {"blocklist", "blocked"},
    {"black list", "blocked"},
    {"block list", "blocked"},
    {"spamhaus", "blocked"},
    {"listed in", "blocked"},
    {"rbl", "blocked"},
    {"client host rejected", "blocked"},
    {"poor reputation", "blocked"},
    {"recipient preferences", "filtered"},
    {"virus", "virusdetected"},
    {"spam", "spamdetected"},
    {"junk mail", "spamdetected"},
    {"unsolicited", "spamdetected"},
    {"ptr resource record", "requireptr"},
    {"reverse dns", "requireptr"},
    {"ptr record", "requireptr"},
    {"no ptr", "requireptr"},
    {"reverse lookup", "requireptr"},
    {"unauthenticated email", "authfailure"},
    {"spf", "authfailure"},
    {"dmarc", "authfailure"},
    {"dkim", "authfailure"},
    {"too many connections", "toomanyconn"},
    {"too many concurrent", "toomanyconn"},
    {"rate limit", "speeding"},
    {"sending rate", "speeding"},
    {"connection refused", "networkerror"},
    {"connection timed out", "networkerror"},
    {"network error", "networkerror"},
    {"no route to host", "networkerror"},
    {"sender address rejected", "rejected"},
    {"sender rejected", "rejected"},
    {"sender verify failed", "rejected"},
    {"domain of sender", "rejected"},
    {"content rejected", "contenterror"},
    {"syntax error", "syntaxerror"},
    {"insufficient permission", "systemerror"},
    {"service currently unavailable", "systemerror"},
    {"not accepting connections", "blocked"},
    {"insufficient system resources", "systemerror"},
    {"on hold", "onhold"},
    {"delivery not authorized", "securityerror"},
    {"system error", "systemerror"},
    {"internal error", "systemerror"},
    {"local error", "systemerror"},
    {"system config error", "systemerror"},
    {"mail loop", "systemerror"},
    {"loops back to myself", "systemerror"},
    {"too many hops", "networkerror"},
    {"hop count exceeded", "networkerror"},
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

// True when the phrase occurs in p[0, n) at a start of a word (ASCII case folded).
bool has_phrase(const char *p, uint32_t n, const char *words) {
    const uint32_t len = str_len(words);
    for (uint32_t i = 0; i + len <= n; ++i) {
        if ((i == 0 || !is_word_byte(p[i - 1])) && !case_diffb(p + i, len, words)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool reason_after_data(const char *p, uint32_t n) {
    constexpr const char *marks[] = {"end of data command", "reply to data command", ">>> data",
                                     "after end of data", "after data"};
    for (const char *m : marks) {
        if (has_phrase(p, n, m)) {
            return true;
        }
    }
    return false;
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

const char *reason_of(const char *status, const char *diag, uint32_t n, bool data_stage) {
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
    // "user unknown" in a template) do not.
    if (by_code && (!str_diff(by_code, "authfailure") || !str_diff(by_code, "requireptr") ||
                    !str_diff(by_code, "notaccept"))) {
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
    if (found) {
        // An agent checks its recipients at RCPT; "user unknown" in reply to the message's
        // text is a filter's verdict, which says nothing sure about the address.
        if (!str_diff(found, "userunknown") && (data_stage || reason_after_data(diag, n))) {
            return "filtered";
        }
        return found;
    }
    for (const phrase &ph : broad) {
        if (has_phrase(diag, n, ph.words)) {
            return ph.reason;
        }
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
    constexpr const char *none[] = {"undefined", "vacation", "delivered", "feedback", "delayed"};
    for (const char *u : none) {
        if (!str_diff(reason, u)) {
            return "unknown";
        }
    }
    return "soft";
}
