// The general reader, last in the table: a message that is plainly a bounce (from a mailer
// daemon, a postmaster or a mail system, with a delivery report's subject, or a
// multipart/report) that no other form has read. It takes an address only from the
// notice's own words, and only where a failure statement stands with it: on the same line,
// on the line before it (or above the list of addresses it belongs to), or in the paragraph
// it heads; also the envelope recipient ("RCPT TO:") of an attempt that the next line says
// failed, or the only one of a notice that fails. A failure statement is a 5xx reply, a 5.x.x
// status code or one of the phrases agents write in English, German, French, Spanish, Italian,
// Portuguese and Dutch; a line that says the failure is temporary or that the agent goes on trying
// counts as none, and a notice whose words say only that delivery goes on (the shared decision)
// is read not at all.
// An address of the notice's own header (its sender, the list it goes to), a mail system's own and
// the list's own are never taken.
#include "byte.h"
#include "case.h"
#include "decide.h"
#include "text.h"
#include "words.h"

namespace {

bool in(notice_span s, const char *needle) {
    return notice_find(s.p, s.n, needle) < s.n;
}

// The senders of bounces: the agent's own mailbox or its display name.
constexpr const char *senders[] = {
    "mailer-daemon", "mailer_daemon", "mail-daemon", "maildaemon", "postmaster",  "mail-system@",
    "mail delivery", "mail system",   "mailer@",     "mmdf",       "mail-router", "post_master",
};

// The subjects of bounces, in the languages the phrases below are in.
constexpr const char *subjects[] = {
    "undeliver",
    "undelivered",
    "not delivered",
    "delivery fail",
    "delivery status",
    "delivery report",
    "failure notice",
    "failed delivery",
    "returned mail",
    "mail returned",
    "returned to sender",
    "delivery problem",
    "nondeliverable",
    "non-deliverable",
    "could not be delivered",
    "unzustellbar",
    "nicht zugestellt",
    "non remis",
    "non distribu",
    "echec de",
    "\303\251chec de",
    "no entregado",
    "no se pudo entregar",
    "devuelto",
    "non recapitat",
    "mancato recapito",
    "impossibile recapitare",
    "n\xc3\xa3o entregue",
    "nao entregue",
    "n\xc3\xa3o foi poss",
    "onbestelbaar",
    "niet afgeleverd",
    "kon niet worden afgeleverd",
};

// Failure statements.
constexpr const char *phrases[] = {
    // English
    "user unknown",
    "unknown user",
    "no such user",
    "no such recipient",
    "no such mailbox",
    "unknown recipient",
    "recipient unknown",
    "invalid recipient",
    "recipient rejected",
    "address rejected",
    "mailbox unavailable",
    "mailbox not found",
    "mailbox is full",
    "mailbox full",
    "over quota",
    "quota exceeded",
    "user not found",
    "recipient not found",
    "address not found",
    "does not exist",
    "doesn't exist",
    "not a valid",
    "account disabled",
    "account has been disabled",
    "is disabled",
    "undeliverable",
    "could not be delivered",
    "couldn't be delivered",
    "cannot be delivered",
    "can't be delivered",
    "was not delivered",
    "not be delivered",
    "were not delivered",
    "delivery failed",
    "delivery has failed",
    "delivery to the following",
    "failed permanently",
    "permanent error",
    "permanent failure",
    "permanent fatal",
    "unable to deliver",
    "could not deliver",
    "couldn't deliver",
    "host unknown",
    "unknown host",
    "unrouteable",
    "no mailbox",
    "not our customer",
    "rejected",
    "failed:",
    "fatal error",
    "did not reach",
    "did not receive this message",
    "not listed in",
    "recipients were affected",
    "delivery problems",
    "error delivering",
    "error in delivering",
    "was aborted",
    "not a valid user",
    "malformed",
    "given up",
    "gave up",
    "not accepted",
    // German
    "unbekannt",
    "existiert nicht",
    "nicht zugestellt",
    "unzustellbar",
    "konnte nicht",
    "nicht gefunden",
    "ung\xc3\xbcltig",
    "postfach voll",
    "abgelehnt",
    "fehlgeschlagen",
    // French
    "n'existe pas",
    "inconnu",
    "introuvable",
    "pas pu \xc3\xaatre",
    "pas pu etre",
    "impossible de",
    "non remis",
    "adresse invalide",
    "pleine",
    "refus\xc3\xa9",
    "\303\251chec",
    "echec de",
    // Spanish
    "no existe",
    "desconocid",
    "no pudo ser entregado",
    "no se pudo entregar",
    "no ha podido ser entregado",
    "no pudo entregarse",
    "buz\xc3\xb3n lleno",
    "rechazad",
    "no entregado",
    "no es v\xc3\xa1lid",
    // Italian
    "non esiste",
    "sconosciut",
    "inesistente",
    "non \xc3\xa8 stato possibile",
    "non pu\xc3\xb2 essere recapitat",
    "non recapitat",
    "impossibile recapitare",
    "impossibile consegnare",
    "casella piena",
    "rifiutat",
    // Portuguese
    "n\xc3\xa3o existe",
    "nao existe",
    "desconhecid",
    "n\303\243o p\303\264de ser entregue",
    "nao pode ser entregue",
    "n\xc3\xa3o foi poss\xc3\xadvel",
    "nao foi possivel",
    "n\xc3\xa3o entregue",
    "caixa postal cheia",
    "recusad",
    // Dutch
    "bestaat niet",
    "onbekend",
    "kon niet worden afgeleverd",
    "niet afgeleverd",
    "onbestelbaar",
    "ongeldig",
    "geweigerd",
};

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A word boundary before p[i] / after p[e] for a number: no digit, dot or letter there.
bool bounded(const char *p, uint32_t n, uint32_t i, uint32_t e) {
    const auto stop = [](char c) {
        return digit(c) || c == '.' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return (i == 0 || !stop(p[i - 1])) && (e >= n || !stop(p[e]) || (p[e] == '.' && e + 1 >= n));
}

// A reply code of class c ("5" or "4") or a status code "c.d.d" standing as a word.
bool has_code(notice_span s, char c) {
    const char *p = s.p;
    for (uint32_t i = 0; i < s.n; ++i) {
        if (p[i] != c || (i > 0 && (digit(p[i - 1]) || p[i - 1] == '.'))) {
            continue;
        }
        if (i + 3 <= s.n && digit(p[i + 1]) && digit(p[i + 2]) && p[i + 1] <= '5' &&
            (i + 3 == s.n || p[i + 3] == ' ' || p[i + 3] == '-' || p[i + 3] == ':' ||
             p[i + 3] == ')' || p[i + 3] == ']' || p[i + 3] == '\t' || p[i + 3] == ',') &&
            (i == 0 ||
             !((p[i - 1] >= 'a' && p[i - 1] <= 'z') || (p[i - 1] >= 'A' && p[i - 1] <= 'Z')))) {
            return true;
        }
        if (i + 5 <= s.n && p[i + 1] == '.' && digit(p[i + 2])) {
            uint32_t j = i + 2;
            while (j < s.n && digit(p[j]) && j - i < 5) {
                ++j;
            }
            if (j < s.n && p[j] == '.' && j + 1 < s.n && digit(p[j + 1])) {
                uint32_t e = j + 1;
                while (e < s.n && digit(p[e]) && e - j < 4) {
                    ++e;
                }
                if (bounded(p, s.n, i, e)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool has_any(notice_span s, const char *const *list, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (in(s, list[i])) {
            return true;
        }
    }
    return false;
}

// Words of a warning or of a failure that is not final (the shared table), or a 4xx reply
// or 4.x.x code without a 5xx or 5.x.x one.
bool delayed(notice_span s) {
    return notice_words_of(s).delay || (has_code(s, '4') && !has_code(s, '5'));
}

// A failure statement that says nothing of a delay.
bool fails(notice_span s) {
    return (has_code(s, '5') || has_any(s, phrases, sizeof phrases / sizeof phrases[0])) &&
           !delayed(s);
}

// A subject that opens with a bounce's words; a reply or a forward ("Re: Undelivered Mail")
// is a person's mail about one.
bool bounce_subject(notice_span subject) {
    const notice_span s = text_strip(subject);
    uint32_t word = 0;
    while (word < s.n && word < 4 && s.p[word] != ':' && s.p[word] != ' ') {
        ++word;
    }
    if (word < s.n && s.p[word] == ':' && word <= 3) {
        // "Re:", "Fwd:", "Fw:", "AW:", "WG:", "TR:", "SV:", "RV:" and the like.
        return false;
    }
    for (const char *w : subjects) {
        if (text_starts(s, w)) {
            return true;
        }
    }
    return false;
}

bool marks(const notice_view &v) {
    // The null sender "<>" is the mail system's own.
    const notice_span from = text_strip(v.from);
    return (from.n == 2 && from.p[0] == '<' && from.p[1] == '>') ||
           has_any(v.from, senders, sizeof senders / sizeof senders[0]) ||
           bounce_subject(v.subject) || notice_is(v.top, "multipart", "report");
}

// The header fields whose addresses are the notice's own: who sent it, whom it goes to.
constexpr const char *own_fields[] = {"from",      "to",          "cc",
                                      "reply-to",  "sender",      "return-path",
                                      "errors-to", "resent-from", "resent-to"};

bool addr_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c)) {
        return true;
    }
    constexpr char specials[] = "!#$%&'*+-/=?^_`{|}~.";
    return byte_chr(specials, sizeof specials - 1, c) < sizeof specials - 1;
}

bool host_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '-' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

struct reader {
    const notice_view *v;
    notice_sink *s;
};

constinit stralloc field_buf{};
constinit stralloc own_values{};
constinit stralloc candidate{};

// The values of the notice's own address fields, each cut at value_max bytes, one per line,
// gathered once per message: a candidate is looked up there, not in the header again.
constexpr uint32_t value_max = 4096;

int collect_own(const notice_view &v) {
    constexpr uint32_t count = sizeof own_fields / sizeof own_fields[0];
    uint32_t at[count];
    notice_field_lines(v.msg, v.top.body, own_fields, count, at);
    own_values.len = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (at[k] >= v.top.body) {
            continue;
        }
        field_buf.len = 0;
        const int r = notice_field(v.msg + at[k], v.top.body - at[k], own_fields[k], &field_buf);
        if (r == -1) {
            return 0;
        }
        const uint32_t n = field_buf.len < value_max ? field_buf.len : value_max;
        if (r == 1 && (!stralloc_catb(&own_values, field_buf.bytes, n) ||
                       !stralloc_append(&own_values, "\n"))) {
            return 0;
        }
    }
    return 1;
}

// 1 when a[0, n) stands in one of the notice's own address fields, 0 when not, -1 out of
// memory.
int in_own_header(const char *a, uint32_t n) {
    if (!stralloc_copyb(&candidate, a, n) || !stralloc_append(&candidate, "")) {
        return -1;
    }
    return in({own_values.bytes, own_values.len}, candidate.bytes) ? 1 : 0;
}

// Each address on the line l of t, when the line (or what stands with it) fails.
int take_line(const reader &r, notice_span t, const notice_line &l) {
    const char *p = t.p;
    const notice_span line = text_span(p, l);
    // Message identifiers look like addresses.
    if (in(line, "message-id") || in(line, "message id") || in(line, "msgid")) {
        return 1;
    }
    uint32_t i = l.start;
    while (i < l.end) {
        const uint32_t at = i + byte_chr(p + i, l.end - i, '@');
        if (at >= l.end) {
            break;
        }
        uint32_t b = at;
        while (b > l.start && addr_byte(p[b - 1])) {
            --b;
        }
        uint32_t e = at + 1;
        while (e < l.end && host_byte(p[e])) {
            ++e;
        }
        i = e > at + 1 ? e : at + 1;
        while (e > at + 1 && p[e - 1] == '.') {
            --e;
        }
        while (b < at && (p[b] == '.' || p[b] == '\'' || p[b] == '`')) {
            ++b;
        }
        // An address that runs to the end of a text without a line end may be cut short.
        if (b == at || e == at + 1 || (e == l.end && l.next == l.end)) {
            continue;
        }
        if (text_is_mailbox(p + b, e - b) != 1 || words_never_failed(p + b, e - b)) {
            continue;
        }
        const int h = in_own_header(p + b, e - b);
        if (h == -1) {
            return 0;
        }
        if (h == 1) {
            continue;
        }
        if (!notice_failed(r.s, p + b, e - b, &line, 1)) {
            return 0;
        }
    }
    return 1;
}

// True when the line holds an "@" with something on both sides.
bool has_at(const char *p, const notice_line &l) {
    const uint32_t k = byte_chr(p + l.start, l.end - l.start, '@');
    return k > 0 && k + 1 < l.end - l.start;
}

// True when the trimmed line is one address and nothing else (perhaps marked "* ", "- " or
// ">>> ", or written twice, "a <a>", as a transcript names a recipient).
bool lone(const char *p, const notice_line &l) {
    notice_span s = text_trim(p, l);
    if (s.n > 2 && (s.p[0] == '*' || s.p[0] == '-') && s.p[1] == ' ') {
        s = text_strip(text_after(s, 2));
    } else if (text_starts(s, ">>> ")) {
        s = text_strip(text_after(s, 4));
    }
    notice_span a{};
    if (text_lone_address(s, &a)) {
        return true;
    }
    const uint32_t sp = byte_chr(s.p, s.n, ' ');
    notice_span b{};
    return sp < s.n && text_lone_address({s.p, sp}, &a) &&
           text_lone_address(text_strip(text_after(s, sp)), &b) && b.p[-1] == '<' && a.n == b.n &&
           notice_find(a.p, a.n, "") == 0 && !case_diffb(a.p, a.n, b.p);
}

// True when the line gives the envelope recipient of an attempt: "RCPT TO:<address>", as a
// transcript (">>> RCPT To:<...>") or a summary of the message writes it.
bool rcpt_line(const char *p, const notice_line &l) {
    notice_span s = text_trim(p, l);
    if (text_starts(s, ">>>")) {
        s = text_strip(text_after(s, 3));
    }
    return text_starts(s, "rcpt to:") && byte_chr(s.p, s.n, '@') < s.n;
}

// The first line after l that is not blank fails.
bool next_fails(notice_span t, const notice_line &l) {
    for (uint32_t i = l.next; i < t.n;) {
        const notice_line n = notice_line_at(t.p, t.n, i);
        if (!text_blank(t.p, n)) {
            return fails(text_span(t.p, n));
        }
        i = n.next;
    }
    return false;
}

int read(const notice_view &v, notice_sink *s) {
    if (notice_any(s)) {
        return 1;
    }
    notice_span t{};
    bool closed = false;
    if (!words_of(v, &t, &closed)) {
        return 0;
    }
    // A notice whose words say only that delivery goes on names no failed recipient.
    const notice_words w = notice_message_words(v);
    if (w.delay && !w.final) {
        return 1;
    }
    if (!collect_own(v)) {
        return 0;
    }
    const reader r{&v, s};
    const char *p = t.p;
    // A notice that names one envelope recipient and fails names the failed one there.
    uint32_t rcpts = 0;
    for (uint32_t k = 0; k < t.n;) {
        const notice_line l = notice_line_at(p, t.n, k);
        rcpts += rcpt_line(p, l) ? 1 : 0;
        k = l.next;
    }
    const bool one_rcpt_fails = rcpts == 1 && fails(t);
    // fails of the line before (the last non-blank one), and of the list of lone addresses
    // the current line belongs to; the paragraph's failing when its first line is lone.
    bool before_fails = false;
    bool para_fails = false;
    bool at_para_start = true;
    uint32_t i = 0;
    while (i < t.n) {
        const notice_line l = notice_line_at(p, t.n, i);
        i = l.next;
        if (text_blank(p, l)) {
            at_para_start = true;
            continue;
        }
        const notice_span line = text_span(p, l);
        const bool here = fails(line);
        if (at_para_start) {
            const uint32_t e = text_paragraph_end(p, t.n, l.start);
            para_fails = fails({p + l.start, e - l.start});
        }
        const bool is_lone = lone(p, l);
        if (at_para_start && is_lone && para_fails) {
            // The paragraph is the recipient's: the addresses in its text (a remote host's
            // answer, an alias it was expanded to) are not the one the list mailed.
            if (!take_line(r, t, l)) {
                return 0;
            }
            // Its lines are passed over up to the blank line, or up to the next recipient's
            // head where an agent leaves the blank line out.
            i = l.next;
            while (i < t.n) {
                const notice_line c = notice_line_at(p, t.n, i);
                if (text_blank(p, c) || lone(p, c)) {
                    break;
                }
                i = c.next;
            }
            before_fails = false;
            continue;
        }
        const bool rcpt = rcpt_line(p, l) && (one_rcpt_fails || next_fails(t, l));
        const bool takes = here || rcpt ||
                           (is_lone && (before_fails || (at_para_start && para_fails))) ||
                           (at_para_start && para_fails && has_at(p, l) && !delayed(line));
        if (takes && has_at(p, l) && !take_line(r, t, l)) {
            return 0;
        }
        at_para_start = false;
        // A list of lone addresses keeps the statement above it.
        if (!is_lone) {
            before_fails = here;
        }
    }
    return 1;
}

}  // namespace

extern const notice_form notice_form_general{"general", marks, read, true};
