// The policies for characters the plain mapping cannot take: an illegal one
// (the source does not hold it) and a non-identical one (the target does not
// hold it). The flags choose discarding, the target's replacement character,
// hex replacement sequences or, for a non-identical character, the
// transliteration plug-in. Apart from the loop, as none of it is on the path
// of a character that converts plainly.
#include "generic_iconv/engine.h"

namespace engine {

namespace {

constexpr size_t TRANSLIT_AREA = 8;

const char HEX_DIGITS[] = "0123456789ABCDEF";

// One replacement sequence (prefix and two hex digits) per byte shown. Every
// character of it must be one target inc.
size_t replace_with_hex_string(iconv_state *st, const unsigned int *prefix,
                               const unsigned char *bytes, size_t count, unsigned int *run) {
    const encoding_desc *to = st->to_enc;
    if (st->saved_bytes_len != 0) {
        bytes = st->saved_bytes;
        count = st->saved_bytes_len;
    }
    // Never more than the run area holds, whatever length a reader reported.
    if (count > MAX_SHOWN) count = MAX_SHOWN;
    unsigned int pre[4];
    for (int i = 0; i < 4; i++) {
        const int len = to->ucs4_to_inc(&pre[i], &prefix[i], 4);
        ICV_ASSERT(len == sizeof(unsigned));
    }
    size_t n = 0;
    for (size_t b = 0; b < count; b++) {
        for (int i = 0; i < 4; i++)
            run[n++] = pre[i];
        const unsigned int digits[2] = {(unsigned char)HEX_DIGITS[bytes[b] >> 4],
                                        (unsigned char)HEX_DIGITS[bytes[b] & 0xF]};
        for (int i = 0; i < 2; i++) {
            const int len = to->ucs4_to_inc(&run[n++], &digits[i], 4);
            ICV_ASSERT(len == sizeof(unsigned));
        }
    }
    return n * 4;
}

// Transliteration through the plug-in; false when it gives no run. The
// result goes to the target one value at a time (targets such as UCS-2 take
// exactly one per call).
bool transliterate(iconv_state *st, const unsigned int *ucs4, size_t ucs4_len, unsigned int *run,
                   size_t *run_len) {
    unsigned int area[TRANSLIT_AREA];
    size_t len = 0;
    if (st->translit(area, &len, ucs4, ucs4_len) == 0) return false;
    // A result the area cannot hold, or not whole values, is no result.
    if (len > sizeof(area) || len % 4 != 0) return false;
    size_t incs = 0;
    for (size_t v = 0; v < len / 4; v++) {
        const int r = st->to_enc->ucs4_to_inc(&run[incs], &area[v], 4);
        if (r <= 0) return false;
        incs += (size_t)r / 4;
        ICV_ASSERT(incs <= RUN_AREA);
    }
    *run_len = incs * 4;
    return true;
}

} // namespace

policy_result illegal_char(iconv_state *st, const unsigned char *in, size_t count,
                           unsigned int *run) {
    const int flags = st->flags;
    const encoding_desc *to = st->to_enc;
    if (flags & CVF_ILLEGAL_DISCARD) {
        st->error = 0;
        return {true, 0, outcome::illegal_discarded, 0};
    }
    if (flags & CVF_ILLEGAL_REPLACE) {
        const size_t n = to->non_id_chars_len / 4;
        ICV_ASSERT(n <= RUN_AREA);
        for (size_t i = 0; i < n; i++)
            to->ucs4_to_inc(&run[i], &to->non_id_chars[i], 4);
        st->error = 0;
        return {true, n * 4, outcome::illegal_replaced, 0};
    }
    if (flags & CVF_ILLEGAL_HEX) {
        const size_t len =
            replace_with_hex_string(st, GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX, in, count, run);
        st->error = 0;
        return {true, len, outcome::illegal_hex, 0};
    }
    if (st->error == 0) st->error = EILSEQ; // rejected by a mapping, not the reader
    return {false, 0, outcome::none, 0};
}

policy_result nonid_char(iconv_state *st, const unsigned char *in, size_t count, unsigned int inc,
                         const unsigned int *ucs4, size_t ucs4_len, bool form_known,
                         unsigned int *run) {
    if (st->nonid_stop) {
        st->error = EILSEQ;
        st->counts.stop_kind = ICV_STOP_NONID;
        return {false, 0, outcome::none, 0};
    }
    const int flags = st->flags;
    const encoding_desc *to = st->to_enc;
    // A held character's bytes came with an earlier call: they are the
    // saved ones.
    st->non_id_count += count != 0 ? count : st->saved_bytes_len;
    unsigned int own[UCS4_AREA];
    if (!form_known) { // inc_to_inc refused it: find its UCS-4 form for the plug-in
        ucs4 = own;
        if (st->from_enc->inc_to_ucs4(own, &ucs4_len, inc) <= 0) ucs4_len = 0;
        ICV_ASSERT(ucs4_len <= sizeof(own));
    }
    const unsigned int first = ucs4_len != 0 ? ucs4[0] : 0xFFFFFFFFu;
    if (flags & CVF_NONID_DISCARD) return {true, 0, outcome::nonid_discarded, first};
    if (flags & CVF_NONID_HEX)
        return {true,
                replace_with_hex_string(st, GENERIC_NON_ID_UCS4_REPLACE_PREFIX, in, count, run),
                outcome::nonid_hex, first};
    size_t run_len = 0;
    if ((flags & CVF_NONID_TRANSLIT) && st->translit && ucs4_len != 0 &&
        transliterate(st, ucs4, ucs4_len, run, &run_len))
        return {true, run_len, outcome::nonid_translit, first};
    ICV_ASSERT(to->non_id_chars_len <= RUN_AREA * 4);
    memcpy(run, to->non_id_chars, to->non_id_chars_len);
    return {true, to->non_id_chars_len, outcome::nonid_replaced, first};
}

void count_outcome(iconv_state *st, const policy_result &r, size_t offset) {
    icv_counts &c = st->counts;
    const bool first_nonid =
        c.nonid_discarded + c.nonid_hex + c.nonid_translit + c.nonid_replaced == 0;
    if (c.illegal_discarded + c.illegal_replaced + c.illegal_hex == 0)
        c.first_illegal_offset = offset; // kept only if this one is illegal
    switch (r.what) {
    case outcome::none: return;
    case outcome::illegal_discarded: c.illegal_discarded++; return;
    case outcome::illegal_replaced: c.illegal_replaced++; return;
    case outcome::illegal_hex: c.illegal_hex++; return;
    case outcome::nonid_discarded: c.nonid_discarded++; break;
    case outcome::nonid_hex: c.nonid_hex++; break;
    case outcome::nonid_translit: c.nonid_translit++; break;
    case outcome::nonid_replaced: c.nonid_replaced++; break;
    }
    if (first_nonid) {
        c.first_nonid_offset = offset;
        c.first_nonid_ucs4 = r.ucs4;
    }
}

} // namespace engine
