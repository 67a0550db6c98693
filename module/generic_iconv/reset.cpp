// Reset and flush: what a call without input does. Held characters and the
// target's closing bytes (flush_output) are written here, once per reset,
// not on the path of each character.
#include "generic_iconv/engine.h"

namespace engine {

// A call without input: write out what is held (when there is an output
// buffer), then return both encodings to their initial state. Without an
// output buffer held characters are dropped: a handle reset that way starts
// the next text afresh, not with the tail of the last one.
size_t generic_iconv_reset(iconv_state *st, unsigned char **outbuf, size_t *outbytesleft) {
    const encoding_desc *from = st->from_enc;
    const encoding_desc *to = st->to_enc;
    if (outbuf != NULL && *outbuf != NULL) {
        const io p{NULL, NULL, outbuf, outbytesleft};
        if (from->restore_state) from->restore_state(st->from_enc_udata);
        if (st->restore_buf_len > 0) {
            st->error = 0;
            if (!output_held(st, st->restore_buf, st->restore_buf_len, p)) {
                errno = st->error;
                return ICV_FAILURE;
            }
            st->restore_buf_len = 0;
        }
        if (st->compose_buf_len > 0) {
            ICV_ASSERT(st->from_enc != st->to_enc);
            st->error = 0;
            if (!flush_composed(st, p)) {
                errno = st->error;
                return ICV_FAILURE;
            }
        }
        if (to->flush_output) {
            st->error = 0;
            const int n = to->flush_output(st, *outbuf, *outbytesleft);
            if (st->error == E2BIG) {
                errno = E2BIG;
                return ICV_FAILURE;
            }
            if (n > 0) {
                ICV_ASSERT((size_t)n <= *outbytesleft);
                *outbuf += n;
                *outbytesleft -= (size_t)n;
            }
        }
    } else {
        st->restore_buf_len = 0;
        st->compose_buf_len = 0;
    }
    st->compose_track_len = 0;
    st->error = 0;
    if (from->init_udata) from->init_udata(&st->from_enc_udata);
    if (to->init_udata) to->init_udata(&st->to_enc_udata);
    return 0;
}

} // namespace engine
