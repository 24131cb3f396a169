// The table of forms, in the order the read (read.cc) tries them.
#include "form.h"

// The forms, each in a file of its own.
extern const notice_form notice_form_status;
// A const object at namespace scope has internal linkage in C++ unless it is declared extern. The
// file that defines a form must therefore define it as extern too, or have seen such a
// declaration, or the link fails for want of the symbol.
extern const notice_form notice_form_failed_header;
extern const notice_form notice_form_sendmail;
// The order of these declarations has no effect; the place in the array below is what counts.
// There this form has index 3, just after notice_form_sendmail at index 2, so moving its array
// line moves its turn.
extern const notice_form notice_form_v5sendmail;
extern const notice_form notice_form_postfix;
extern const notice_form notice_form_opensmtpd;
extern const notice_form notice_form_exim;
extern const notice_form notice_form_gmail;
extern const notice_form notice_form_notes;
extern const notice_form notice_form_domino;
// A declaration without a line in the array still compiles, but the form then has no place in the
// table and no share in notice_forms_count. A line in the array without a declaration does not
// compile.
extern const notice_form notice_form_delivery_errors;
extern const notice_form notice_form_colonlist;
extern const notice_form notice_form_starred_list;
extern const notice_form notice_form_returned_errors;
extern const notice_form notice_form_mtanotice;
extern const notice_form notice_form_mimecast;
extern const notice_form notice_form_exchange2003;
extern const notice_form notice_form_office365;
extern const notice_form notice_form_zoho;
extern const notice_form notice_form_imail;
extern const notice_form notice_form_gmx;
extern const notice_form notice_form_messaging_server;
extern const notice_form notice_form_mfilter;
extern const notice_form notice_form_mailmarshal;
extern const notice_form notice_form_mailfoundry;
extern const notice_form notice_form_activehunter;
extern const notice_form notice_form_amazon_ses;
extern const notice_form notice_form_dragonfly;
extern const notice_form notice_form_yahoo;
extern const notice_form notice_form_ezweb;
extern const notice_form notice_form_kddi;
extern const notice_form notice_form_biglobe;
extern const notice_form notice_form_verizon;
extern const notice_form notice_form_amazonworkmail;
extern const notice_form notice_form_mxlogic;
extern const notice_form notice_form_feedback;
extern const notice_form notice_form_autoreply;
extern const notice_form notice_form_paragraphs;
// This form holds the last place, index 38 of 39, so a line added after it in the array comes
// behind it in turn. The count is worked out from the array's size and needs no edit. The array
// takes only addresses, so it does not depend on the forms being initialized first.
extern const notice_form notice_form_general;

// One line per form, so that a form added is one line added.
// clang-format off
const notice_form *const notice_forms[] = {
    &notice_form_status,
    &notice_form_failed_header,
    &notice_form_sendmail,
    &notice_form_v5sendmail,
    &notice_form_postfix,
    &notice_form_opensmtpd,
    &notice_form_exim,
    &notice_form_gmail,
    &notice_form_notes,
    &notice_form_domino,
    &notice_form_delivery_errors,
    &notice_form_colonlist,
    &notice_form_starred_list,
    &notice_form_returned_errors,
    &notice_form_mtanotice,
    &notice_form_mimecast,
    &notice_form_exchange2003,
    &notice_form_office365,
    &notice_form_zoho,
    &notice_form_imail,
    &notice_form_gmx,
    &notice_form_messaging_server,
    &notice_form_mfilter,
    &notice_form_mailmarshal,
    &notice_form_mailfoundry,
    &notice_form_activehunter,
    &notice_form_amazon_ses,
    &notice_form_dragonfly,
    &notice_form_yahoo,
    &notice_form_ezweb,
    &notice_form_kddi,
    &notice_form_biglobe,
    &notice_form_verizon,
    &notice_form_amazonworkmail,
    &notice_form_mxlogic,
    &notice_form_feedback,
    &notice_form_autoreply,
    &notice_form_paragraphs,
    &notice_form_general,
};
// clang-format on
const uint32_t notice_forms_count = sizeof notice_forms / sizeof notice_forms[0];
