// ISO-2022-KR (Korean mail): seven-bit text in which the designator
// ESC $ ) C announces KS X 1001, SO (0x0E) shifts to it and SI (0x0F) back to
// ASCII. In SO state a pair of bytes 0x21-0x7E is the EUC-KR cell with 0x80
// added to both, and the inc is that EUC-KR inc, so the mapping is EUC-KR's
// (EUC-KR.cpp, compiled into the same module). The shift state lives in the
// private data of each side: what the reader has seen, what the writer has
// written.
#include "encodings/korean_common.h"

#include <stdlib.h>

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char SO = 0x0E;
constexpr unsigned char SI = 0x0F;
constexpr unsigned char DESIGNATOR[] = {ESC, '$', ')', 'C'};
constexpr size_t DESIGNATOR_LEN = sizeof(DESIGNATOR);

// One side's state and the snapshot the engine takes before each character
// (reading) or run (writing) and goes back to when it backs out.
struct shift_state {
    bool shifted;    // in SO state
    bool designated; // the designator has been read or written
    bool saved_shifted;
    bool saved_designated;
};

shift_state *state_of(void *udata) {
    return static_cast<shift_state *>(udata);
}

int init_shift_state(void **udata) {
    if (*udata == NULL) {
        *udata = malloc(sizeof(shift_state));
        if (*udata == NULL) {
            errno = ENOMEM;
            return -1;
        }
    }
    *state_of(*udata) = shift_state{false, false, false, false};
    return 1;
}

void save_shift_state(void *udata) {
    shift_state *s = state_of(udata);
    s->saved_shifted = s->shifted;
    s->saved_designated = s->designated;
}

void restore_shift_state(void *udata) {
    shift_state *s = state_of(udata);
    s->shifted = s->saved_shifted;
    s->designated = s->saved_designated;
}

bool is_pair_byte(unsigned char b) {
    return b >= 0x21 && b <= 0x7E;
}

int illegal(iconv_state *st) {
    st->error = EILSEQ;
    return 1;
}

// The designator, SO and SI are read as bytes that form no character. A
// byte that cannot go on where it stands is an illegal sequence of its own,
// and the byte after it is read again.
int read_iso2022kr_char(iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                        unsigned int *inc) {
    ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0);
    shift_state *s = state_of(st->from_enc_udata);
    const unsigned char b = inbuf[0];
    if (b >= 0x80) return illegal(st);
    if (b == ESC) {
        const size_t have = inbytesleft < DESIGNATOR_LEN ? inbytesleft : DESIGNATOR_LEN;
        if (memcmp(inbuf, DESIGNATOR, have) != 0) return illegal(st);
        if (have < DESIGNATOR_LEN) {
            st->error = EINVAL;
            return 0;
        }
        s->designated = true;
        *inc = ICV_INC_NONE;
        return (int)DESIGNATOR_LEN;
    }
    if (b == SO) {
        if (!s->designated) return illegal(st);
        s->shifted = true;
        *inc = ICV_INC_NONE;
        return 1;
    }
    if (b == SI) {
        s->shifted = false;
        *inc = ICV_INC_NONE;
        return 1;
    }
    if (!s->shifted) {
        *inc = b;
        return 1;
    }
    if (b == '\n' || b == '\r') {
        // A line ends SO state.
        s->shifted = false;
        *inc = b;
        return 1;
    }
    if (!is_pair_byte(b)) return illegal(st);
    if (inbytesleft == 1) {
        st->error = EINVAL;
        return 0;
    }
    if (!is_pair_byte(inbuf[1])) return illegal(st);
    *inc = (unsigned int)(b | 0x80) << 8 | (unsigned int)(inbuf[1] | 0x80);
    // A cell without a value is refused here, not only by the mapping: the
    // module of this encoding into itself does not map, and must not copy it.
    unsigned int ucs4[8];
    size_t ucs4_len;
    if (euckr_desc.inc_to_ucs4(ucs4, &ucs4_len, *inc) <= 0) {
        st->error = EILSEQ;
        return 2;
    }
    return 2;
}

// Writes the designator before the first byte of the text, SO before a cell
// in ASCII state and SI before a byte below 0x80 in SO state: all of it or
// nothing.
int output_iso2022kr_char(iconv_state *st, unsigned int inc, unsigned char *outbuf,
                          size_t outbytesleft) {
    shift_state *s = state_of(st->to_enc_udata);
    const bool cell = inc > 0x7F;
    ICV_ASSERT(!cell ||
               (inc <= 0xFFFF && euckr_is_dbcs_byte(inc >> 8) && euckr_is_dbcs_byte(inc & 0xFF)));
    const bool shift = cell != s->shifted;
    const size_t need = (s->designated ? 0 : DESIGNATOR_LEN) + (shift ? 1 : 0) + (cell ? 2 : 1);
    if (outbytesleft < need) {
        st->error = E2BIG;
        return 0;
    }
    unsigned char *p = outbuf;
    if (!s->designated) {
        memcpy(p, DESIGNATOR, DESIGNATOR_LEN);
        p += DESIGNATOR_LEN;
        s->designated = true;
    }
    if (shift) {
        *p++ = cell ? SO : SI;
        s->shifted = cell;
    }
    if (cell) {
        *p++ = (unsigned char)((inc >> 8) & 0x7F);
        *p++ = (unsigned char)(inc & 0x7F);
    } else {
        *p++ = (unsigned char)inc;
    }
    return (int)need;
}

// The end of the text is in ASCII state.
int flush_iso2022kr(iconv_state *st, unsigned char *outbuf, size_t outbytesleft) {
    shift_state *s = state_of(st->to_enc_udata);
    if (!s->shifted) return 0;
    if (outbytesleft < 1) {
        st->error = E2BIG;
        return 0;
    }
    outbuf[0] = SI;
    s->shifted = false;
    return 1;
}

int iso2022kr_inc_to_ucs4(unsigned int *ucs4, size_t *ucs4_len, unsigned int inc) {
    return euckr_desc.inc_to_ucs4(ucs4, ucs4_len, inc);
}

// SO, SI and ESC have no form: written as text they would change how the
// rest of it is read.
int ucs4_to_iso2022kr_inc(unsigned int *inc, const unsigned int *ucs4, size_t ucs4_len) {
    const unsigned int cp = ucs4[0];
    if (cp == SO || cp == SI || cp == ESC) return 0;
    return euckr_desc.ucs4_to_inc(inc, ucs4, ucs4_len);
}

constexpr encoding_desc build_desc() {
    encoding_desc d =
        generic_desc(init_shift_state, read_iso2022kr_char, NULL, output_iso2022kr_char, NULL,
                     iso2022kr_inc_to_ucs4, ucs4_to_iso2022kr_inc);
    d.save_state = save_shift_state;
    d.restore_state = restore_shift_state;
    d.flush_output = flush_iso2022kr;
    return d;
}

} // namespace

extern "C" ICV_EXPORT constinit const encoding_desc iso2022kr_desc = build_desc();
