// The decisions every form shares (decide.h).
#include "decide.h"

#include "case.h"
#include "str.h"
#include "text.h"

namespace {

// Words that say delivery goes on, in every language the forms know (ASCII case folded; the
// bytes of other scripts and accented letters as UTF-8 writes them).
constexpr const char *const delay_words[] = {
    "will retry",
    "will be retried",
    "will continue trying",
    "will keep trying",
    "still trying",
    "still being retried",
    "has not yet been delivered",
    "have not yet been delivered",
    "not been delivered yet",
    "been delivered yet",
    "this is a warning only",
    "warning message only",
    "delivery is delayed",
    "delivery delayed",
    "delivery has been delayed",
    "has been delayed",
    "delayed mail",
    "is delayed for more than",
    "(delay)",
    "enqueued and undeliverable",
    "still undelivered",
    "transient non-fatal errors",
    "only a temporary failure report",
    "could not send message for past",
    "could not send mail for past",
    "noch nicht zugestellt",
    "wird weiterhin versucht",
    "wird erneut versucht",
    "zustellung verz\xc3\xb6gert",
    "pas encore \xc3\xa9t\xc3\xa9 remis",
    "nouvelle tentative",
    "remise retard\303\251e",
    "a\xc3\xban no se ha entregado",
    "todav\303\255a no se ha entregado",
    "se volver\xc3\xa1 a intentar",
    "entrega retrasada",
    "non \xc3\xa8 stato ancora consegnato",
    "consegna ritardata",
    "ainda n\xc3\xa3o foi entregue",
    "entrega atrasada",
    "nog niet afgeleverd",
    "vertraagd",
};

// Words that say the agent gave up or failed for good.
constexpr const char *const final_words[] = {
    "permanent error",
    "permanent fatal error",
    "permanent failure",
    "failed permanently",
    "permanently failed",
    "giving up",
    "gave up",
    "given up",
    "not going to try again",
    "no further delivery attempts",
    "retry timeout exceeded",
    "address(es) failed",
    "could not be delivered to one or more",
    "i'm sorry to have to inform you",
    "dauerhafter fehler",
    "erreur permanente",
    "error permanente",
    "errore permanente",
    "erro permanente",
    "permanente fout",
};

// The words of the subjects agents give their bounces and warnings.
constexpr const char *const report_subjects[] = {
    "undeliver",        "undelivered",  "delivery",       "failure",
    "failed",           "returned",     "delay",          "warning",
    "bounce",           "not deliver",  "unzustellbar",   "non remis",
    "rejected",         "unable to",    "could not",      "error",
    "nicht zugestellt", "no entregado", "non recapitato", "onbestelbaar",
};

// The senders of mail systems.
constexpr const char *const system_senders[] = {
    "mailer-daemon", "postmaster", "mail-system@", "mailer@",
    "mail delivery", "mmdf",       "mail-daemon",
};

// The subjects of auto-replies, at the Subject's start.
constexpr const char *const autoreply_subjects[] = {
    "automatic reply",
    "auto-reply",
    "autoreply",
    "auto reply",
    "auto-response",
    "automatische antwort",
    "out of office",
    "out of the office",
    "abwesenheitsnotiz",
    "r\xc3\xa9ponse automatique",
    "reponse automatique",
    "absence du bureau",
    "respuesta autom\xc3\xa1tica",
    "respuesta automatica",
    "fuera de la oficina",
    "risposta automatica",
    "fuori sede",
    "resposta autom\xc3\xa1tica",
    "resposta automatica",
    "automatisch antwoord",
    "afwezigheidsbericht",
};

constexpr uint32_t look = 8 * 1024;  // where a notice says what it is
// Applied to each block on its own, so a long first block does not use up the share of the next.
constexpr uint32_t block_look = 2 * 1024;

// notice_find gives t.n when w does not occur, so an empty text holds no word. The match ignores
// word boundaries ("undeliver" is found in "Undeliverable") and folds ASCII case only: accented
// letters must be the very bytes of the table.
bool has(notice_span t, const char *w) {
    return notice_find(t.p, t.n, w) < t.n;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII only: a byte of an accented UTF-8 letter is not alphanumeric, so a code right behind one
// still counts as starting a word.
bool alnum(char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the status code at t[i] ("5.1.1"), or 0.
uint32_t status_code_at(notice_span t, uint32_t i) {
    if (t.p[i] != '2' && t.p[i] != '4' && t.p[i] != '5') {
        return 0;
    }
    if (i > 0 && (alnum(t.p[i - 1]) || t.p[i - 1] == '.')) {
        return 0;
    }
    uint32_t k = i + 1;
    for (int part = 0; part < 2; ++part) {
        if (k >= t.n || t.p[k] != '.') {
            return 0;
        }
        ++k;
        const uint32_t d = k;
        while (k < t.n && digit(t.p[k]) && k - d < 3) {
            ++k;
        }
        if (k == d) {
            return 0;
        }
    }
    return k < t.n && (digit(t.p[k]) || (t.p[k] == '.' && k + 1 < t.n && digit(t.p[k + 1])))
               ? 0
               : k - i;
}

bool reply_code_at(notice_span t, uint32_t i) {
    // The length test comes before the reads up to i + 3; t.n - i cannot wrap because the caller
    // keeps i below t.n. As a blank or dash must follow, a "550" that ends the text is no code.
    return (t.p[i] == '4' || t.p[i] == '5') && t.n - i >= 4 && digit(t.p[i + 1]) &&
           digit(t.p[i + 2]) && (t.p[i + 3] == ' ' || t.p[i + 3] == '-') &&
           (i == 0 || !alnum(t.p[i - 1]));
}

}  // namespace

// The two tables are searched independently, so both flags may be set; each search stops at its
// first hit, since one word is enough.
notice_words notice_words_of(notice_span t) {
    notice_words w{false, false};
    for (const char *d : delay_words) {
        if (has(t, d)) {
            w.delay = true;
            break;
        }
    }
    for (const char *f : final_words) {
        if (has(t, f)) {
            w.final = true;
            break;
        }
    }
    return w;
}

notice_words notice_message_words(const notice_view &v) {
    notice_words s = notice_words_of(v.subject);
    // An agent that has not given up says so at the Subject's start ("Warning: cannot send
    // message for 4 hours").
    s.delay = s.delay || text_starts(text_strip(v.subject), "warning:");
    const notice_words t = notice_words_of(text_head(text_of(v), look));
    // The flags are joined across Subject and text: a delay word in one and a final word in the
    // other set both, which sends notice_decide to the recipient's blocks.
    return {s.delay || t.delay, s.final || t.final};
}

int notice_code_class(notice_span t) {
    int reply = 0;
    for (uint32_t i = 0; i < t.n; ++i) {
        if (!digit(t.p[i])) {
            continue;
        }
        // A 4.x.x or 5.x.x code ends the scan even when a reply code came earlier: "550 see 4.2.2"
        // gives 4. One of class 2 is passed over, and the first reply code is the answer only when
        // the whole text holds no such status code.
        if (status_code_at(t, i) > 0 && t.p[i] != '2') {
            return t.p[i] - '0';
        }
        if (reply == 0 && reply_code_at(t, i)) {
            reply = t.p[i] - '0';
        }
    }
    return reply;
}

notice_verdict notice_decide(notice_words m, const notice_span *blocks, uint32_t count) {
    // Blocks are not looked at in this case or the next: without delay words a "451" block is
    // still permanent, and with delay words alone a "550" block is still temporary.
    if (!m.delay) {
        return notice_verdict::permanent;
    }
    if (!m.final) {
        return notice_verdict::temporary;
    }
    int code = 0;
    bool delay = false;
    for (uint32_t i = 0; i < count; ++i) {
        const notice_span b = text_head(blocks[i], block_look);
        // The first block that holds a code settles the class and later codes are ignored, while
        // delay words count from any block.
        if (code == 0) {
            code = notice_code_class(b);
        }
        delay = delay || notice_words_of(b).delay;
    }
    // A code outweighs delay words: 5 is permanent although a block says "will retry", 4 is
    // temporary without such words. With no code the delay words decide; with neither, or with
    // count 0, the recipient has failed.
    return code == 4 || (code == 0 && delay) ? notice_verdict::temporary
                                             : notice_verdict::permanent;
}

bool notice_from_mail_system(const notice_view &v) {
    if (notice_is(v.top, "multipart", "report") || v.from.n == 0) {
        return true;
    }
    const notice_span head = text_head(text_of(v), look);
    for (uint32_t i = 0; i < head.n; ++i) {
        // Only a dotted 5.x.x code counts here; a bare "550" or a 4.x.x code does not mark a mail
        // system.
        if (head.p[i] == '5' && status_code_at(head, i) > 0) {
            return true;
        }
    }
    for (const char *w : system_senders) {
        if (has(v.from, w)) {
            return true;
        }
    }
    for (const char *w : report_subjects) {
        if (has(v.subject, w)) {
            return true;
        }
    }
    return false;
}

bool notice_autoreply_subject(const notice_view &v) {
    const notice_span s = text_strip(v.subject);
    // Anchored at the start, unlike the report subjects: "Undeliverable: Automatic reply: hello"
    // is a bounce's Subject and must not match.
    for (const char *w : autoreply_subjects) {
        if (text_starts(s, w)) {
            return true;
        }
    }
    return false;
}
