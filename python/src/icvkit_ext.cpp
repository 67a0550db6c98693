// The CPython extension under the icvkit package: the host's C API made
// callable from Python. Three object types: Conv (a converter with the
// module's own policies, for icvkit.convert and icvkit.Converter), and
// Decoder and Encoder, which run the codecs: one module call over the whole
// input while it converts, and Python's error handlers at the exact stop the
// module reports (its stop kind and length).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "icvkit/host.h"
#include "icvkit/host.hpp"
#include "icvkit/icv_module.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

PyObject *open_error(const char *from, const char *to) {
    PyErr_Format(PyExc_LookupError, "icvkit: cannot convert from %s to %s: %s", from, to,
                 icvkit_last_error());
    return nullptr;
}

// The counts record as a tuple, in the record's order (icvkit.Counts).
PyObject *counts_tuple(const icv_counts &c) {
    return Py_BuildValue("(nnnnnnnnnkn)", (Py_ssize_t)c.illegal_discarded,
                         (Py_ssize_t)c.illegal_replaced, (Py_ssize_t)c.illegal_hex,
                         (Py_ssize_t)c.nonid_discarded, (Py_ssize_t)c.nonid_hex,
                         (Py_ssize_t)c.nonid_translit, (Py_ssize_t)c.nonid_replaced,
                         (Py_ssize_t)c.user_defined, (Py_ssize_t)c.first_nonid_offset,
                         (unsigned long)c.first_nonid_ucs4, (Py_ssize_t)c.first_illegal_offset);
}

// One module call with the interpreter lock released: the handle belongs to
// the object that holds it, which lets only one call in at a time.
size_t call_module(icvkit_t cd, const char **in, size_t *inleft, char **out, size_t *outleft,
                   int &err) {
    size_t r;
    Py_BEGIN_ALLOW_THREADS;
    r = icvkit_iconv(cd, in, inleft, out, outleft);
    err = errno;
    Py_END_ALLOW_THREADS;
    return r;
}

// Marks an object busy for the length of a call; a second call meanwhile
// (another thread, or a handler that reenters) is refused.
struct busy_guard {
    bool &flag;
    bool ok;
    explicit busy_guard(bool &f) : flag(f), ok(!f) {
        if (ok)
            flag = true;
        else
            PyErr_SetString(PyExc_RuntimeError, "icvkit: this converter is in use by another call");
    }
    ~busy_guard() {
        if (ok) flag = false;
    }
};

void set_int_ctl(icvkit_t cd, int request, int value) {
    icvkit_iconvctl(cd, request, &value);
}

// The end of an object of one of the types below (heap types, which hold a
// reference to their type).
void free_object(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A buffer an object keeps from call to call: memory fresh for each call
// would be faulted in page by page, which costs as much as the conversion.
// One grown past this is given back after the call.
constexpr size_t scratch_keep_max = size_t{32} << 20;

template <typename T> bool grow(std::vector<T> &v, size_t at_least) {
    if (v.size() >= at_least) return true;
    try {
        v.resize(std::max(v.size() * 2, at_least));
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

template <typename T> void trim(std::vector<T> &v) {
    if (v.size() * sizeof(T) > scratch_keep_max) std::vector<T>().swap(v);
}

// The output, written into the object's buffer and copied into a bytes
// object of its exact size at the end.
struct out_bytes {
    std::vector<char> &buf;
    size_t used = 0;
    explicit out_bytes(std::vector<char> &b) : buf(b) {}
    ~out_bytes() { trim(buf); }
    out_bytes(const out_bytes &) = delete;
    out_bytes &operator=(const out_bytes &) = delete;
    bool reserve(size_t more) { return grow(buf, used + more + 64); }
    char *at() { return buf.data() + used; }
    size_t room() { return buf.size() - used; }
    PyObject *take() {
        return PyBytes_FromStringAndSize(buf.data(), static_cast<Py_ssize_t>(used));
    }
};

// ---------------------------------------------------------------------------
// Conv: a converter with the module's policies.

struct ConvObject {
    PyObject_HEAD icvkit_t cd;
    bool busy;
    std::vector<char> *scratch;
};

int conv_init(PyObject *self, PyObject *args, PyObject *kwds) {
    auto *c = reinterpret_cast<ConvObject *>(self);
    static const char *kwlist[] = {"from_", "to", "flags", "nonid_stop", nullptr};
    const char *from = nullptr, *to = nullptr;
    int flags = 0, nonid_stop = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ss|ip", const_cast<char **>(kwlist), &from, &to,
                                     &flags, &nonid_stop))
        return -1;
    if (c->cd != ICVKIT_INVALID && c->cd != nullptr) icvkit_close(c->cd);
    c->cd = icvkit_open(to, from, flags);
    if (c->cd == ICVKIT_INVALID) {
        open_error(from, to);
        return -1;
    }
    if (nonid_stop) set_int_ctl(c->cd, CTL_SET_NONID_STOP, 1);
    return 0;
}

PyObject *conv_new(PyTypeObject *type, PyObject *, PyObject *) {
    auto *c = reinterpret_cast<ConvObject *>(type->tp_alloc(type, 0));
    if (!c) return nullptr;
    c->cd = ICVKIT_INVALID;
    c->scratch = new (std::nothrow) std::vector<char>();
    if (!c->scratch) {
        Py_DECREF(c);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(c);
}

void conv_dealloc(PyObject *self) {
    auto *c = reinterpret_cast<ConvObject *>(self);
    if (c->cd != ICVKIT_INVALID && c->cd != nullptr) icvkit_close(c->cd);
    delete c->scratch;
    free_object(self);
}

bool conv_ready(ConvObject *c) {
    if (c->cd == ICVKIT_INVALID || c->cd == nullptr) {
        PyErr_SetString(PyExc_ValueError, "icvkit: converter not opened");
        return false;
    }
    return true;
}

// run(data, end) -> (output, consumed, stop_kind, stop_length, counts):
// converts until the input is used up or the module stops for another
// reason than room; counts are those of all the calls it made, offsets from
// the start of data.
PyObject *conv_run(PyObject *self, PyObject *args) {
    auto *c = reinterpret_cast<ConvObject *>(self);
    Py_buffer data;
    int end = 0;
    if (!PyArg_ParseTuple(args, "y*p", &data, &end)) return nullptr;
    if (!conv_ready(c)) {
        PyBuffer_Release(&data);
        return nullptr;
    }
    busy_guard guard(c->busy);
    if (!guard.ok) {
        PyBuffer_Release(&data);
        return nullptr;
    }
    const char *base = data.len ? static_cast<const char *>(data.buf) : "";
    const size_t n = static_cast<size_t>(data.len);
    out_bytes out(*c->scratch);
    const char *in = base;
    size_t inleft = n;
    icv_counts total = icvkit::no_counts();
    bool ok = out.reserve(n * 2 + 64);
    set_int_ctl(c->cd, CTL_SET_END, end);
    while (ok) {
        char *o = out.at();
        size_t oleft = out.room();
        const size_t before = oleft;
        const size_t offset = n - inleft;
        int err = 0;
        size_t r = call_module(c->cd, &in, &inleft, &o, &oleft, err);
        icv_counts call;
        icvkit::read_counts(c->cd, call);
        icvkit::add_counts(total, call, offset);
        out.used += before - oleft;
        if (r == ICV_FAILURE && err == E2BIG) {
            ok = out.reserve(inleft * 2 + 64);
            continue;
        }
        if (r != ICV_FAILURE) {
            total.stop_kind = ICV_STOP_NONE;
            total.stop_length = 0;
        }
        break;
    }
    set_int_ctl(c->cd, CTL_SET_END, 0);
    PyBuffer_Release(&data);
    PyObject *bytes = ok ? out.take() : nullptr;
    if (!bytes) return nullptr;
    PyObject *counts = counts_tuple(total);
    if (!counts) {
        Py_DECREF(bytes);
        return nullptr;
    }
    return Py_BuildValue("(NniiN)", bytes, (Py_ssize_t)(n - inleft), total.stop_kind,
                         (int)total.stop_length, counts);
}

// flush() -> (output, counts): the reset that writes what the handle holds
// back (a stateful target's return to its initial state).
PyObject *conv_flush(PyObject *self, PyObject *) {
    auto *c = reinterpret_cast<ConvObject *>(self);
    if (!conv_ready(c)) return nullptr;
    busy_guard guard(c->busy);
    if (!guard.ok) return nullptr;
    std::string out(64, '\0');
    size_t used = 0;
    icv_counts total = icvkit::no_counts();
    for (;;) {
        char *o = out.data() + used;
        size_t oleft = out.size() - used;
        size_t r = icvkit_iconv(c->cd, nullptr, nullptr, &o, &oleft);
        int err = errno;
        icv_counts call;
        icvkit::read_counts(c->cd, call);
        icvkit::add_counts(total, call, 0);
        used = out.size() - oleft;
        if (r == ICV_FAILURE && err == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        break;
    }
    PyObject *counts = counts_tuple(total);
    if (!counts) return nullptr;
    return Py_BuildValue("(y#N)", out.data(), (Py_ssize_t)used, counts);
}

// reset(): back to the initial state, nothing written.
PyObject *conv_reset(PyObject *self, PyObject *) {
    auto *c = reinterpret_cast<ConvObject *>(self);
    if (!conv_ready(c)) return nullptr;
    busy_guard guard(c->busy);
    if (!guard.ok) return nullptr;
    icvkit_iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
    Py_RETURN_NONE;
}

PyObject *conv_get_busy(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<ConvObject *>(self)->busy);
}

PyGetSetDef conv_getset[] = {{"busy", conv_get_busy, nullptr, nullptr, nullptr},
                             {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyMethodDef conv_methods[] = {
    {"run", conv_run, METH_VARARGS,
     "run(data, end) -> (output, consumed, stop_kind, stop_length, counts)"},
    {"flush", conv_flush, METH_NOARGS, "flush() -> (output, counts)"},
    {"reset", conv_reset, METH_NOARGS, "reset()"},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// Error handlers.

bool is_strict(const char *errors) {
    return errors == nullptr || std::strcmp(errors, "strict") == 0;
}

// The handler's (replacement, new position) for `exc`; the position made
// absolute in an input of `len` items and checked. False with the
// exception set.
bool call_handler(PyObject *handler, PyObject *exc, bool decoding, Py_ssize_t len,
                  PyObject **replacement, Py_ssize_t *newpos) {
    PyObject *res = PyObject_CallOneArg(handler, exc);
    if (!res) return false;
    PyObject *rep = nullptr;
    Py_ssize_t pos = 0;
    bool shape = PyTuple_Check(res) && PyTuple_GET_SIZE(res) == 2;
    if (shape) {
        rep = PyTuple_GET_ITEM(res, 0);
        shape = (PyUnicode_Check(rep) || (!decoding && PyBytes_Check(rep))) &&
                PyLong_Check(PyTuple_GET_ITEM(res, 1));
    }
    if (!shape) {
        Py_DECREF(res);
        PyErr_SetString(PyExc_TypeError,
                        decoding ? "decoding error handler must return (str, int) tuple"
                                 : "encoding error handler must return (str/bytes, int) tuple");
        return false;
    }
    pos = PyLong_AsSsize_t(PyTuple_GET_ITEM(res, 1));
    if (pos == -1 && PyErr_Occurred()) {
        Py_DECREF(res);
        return false;
    }
    if (pos < 0) pos += len;
    if (pos < 0 || pos > len) {
        Py_DECREF(res);
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", pos);
        return false;
    }
    Py_INCREF(rep);
    Py_DECREF(res);
    *replacement = rep;
    *newpos = pos;
    return true;
}

// The exception of a stop, made once per call and moved from stop to stop,
// as Python's own codecs do.
bool place_exc(PyObject *&exc, bool decoding, const char *name, PyObject *object, Py_ssize_t start,
               Py_ssize_t end, const char *reason) {
    if (!exc) {
        exc = PyObject_CallFunction(decoding ? PyExc_UnicodeDecodeError : PyExc_UnicodeEncodeError,
                                    "sOnns", name, object, start, end, reason);
        return exc != nullptr;
    }
    if (decoding) {
        return PyUnicodeDecodeError_SetStart(exc, start) == 0 &&
               PyUnicodeDecodeError_SetEnd(exc, end) == 0 &&
               PyUnicodeDecodeError_SetReason(exc, reason) == 0;
    }
    return PyUnicodeEncodeError_SetStart(exc, start) == 0 &&
           PyUnicodeEncodeError_SetEnd(exc, end) == 0 &&
           PyUnicodeEncodeError_SetReason(exc, reason) == 0;
}

void raise_exc(PyObject *exc) {
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
}

// A stop the module reported: `object`'s items start to end (bytes, or the
// characters of a str), of `len` in all.
struct stop {
    bool decoding;
    const char *codec;
    PyObject *object;
    Py_ssize_t start, end;
    const char *reason;
    Py_ssize_t len;
};

// The error handler's answer to a stop: the exception raised for strict,
// else the handler's (replacement, new position). `exc` and `handler` are
// made at the first stop of a call and kept for the next. False with the
// exception set.
bool meet_stop(const stop &at, const char *errors, PyObject *&exc, PyObject *&handler,
               PyObject **replacement, Py_ssize_t *newpos) {
    if (!place_exc(exc, at.decoding, at.codec, at.object, at.start, at.end, at.reason))
        return false;
    if (is_strict(errors)) {
        raise_exc(exc);
        return false;
    }
    if (!handler && !(handler = PyCodec_LookupError(errors))) return false;
    return call_handler(handler, exc, at.decoding, at.len, replacement, newpos);
}

const char *stop_reason(int stop_kind) {
    return stop_kind == ICV_STOP_INCOMPLETE ? "incomplete multibyte sequence"
                                            : "illegal multibyte sequence";
}

// ---------------------------------------------------------------------------
// Decoder: bytes of an encoding into str, through its module into UTF-16LE.

struct DecoderObject {
    PyObject_HEAD icvkit_t cd;
    bool busy;
    PyObject *name; // the codec's name, for the exceptions
    std::vector<uint16_t> *units;
};

PyObject *decoder_new(PyTypeObject *type, PyObject *, PyObject *) {
    auto *d = reinterpret_cast<DecoderObject *>(type->tp_alloc(type, 0));
    if (!d) return nullptr;
    d->cd = ICVKIT_INVALID;
    d->units = new (std::nothrow) std::vector<uint16_t>();
    if (!d->units) {
        Py_DECREF(d);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(d);
}

int decoder_init(PyObject *self, PyObject *args, PyObject *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    const char *encoding = nullptr;
    PyObject *name = nullptr;
    if (!PyArg_ParseTuple(args, "sU", &encoding, &name)) return -1;
    if (d->cd != ICVKIT_INVALID) icvkit_close(d->cd);
    d->cd = icvkit_open("UTF-16LE", encoding, 0);
    if (d->cd == ICVKIT_INVALID) {
        open_error(encoding, "UTF-16LE");
        return -1;
    }
    Py_INCREF(name);
    Py_XSETREF(d->name, name);
    return 0;
}

void decoder_dealloc(PyObject *self) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    if (d->cd != ICVKIT_INVALID) icvkit_close(d->cd);
    Py_XDECREF(d->name);
    delete d->units;
    free_object(self);
}

// A replacement from a handler, to stand before units[at].
struct inserted {
    size_t at;
    PyObject *text;
};

// The str of the module's units and the handlers' replacements: straight
// from the units when they hold no surrogate and nothing was inserted.
PyObject *make_str(const uint16_t *u, size_t n, const std::vector<inserted> &ins) {
    uint16_t pairs = 0;
    for (size_t i = 0; i < n; ++i)
        pairs |= (u[i] & 0xF800) == 0xD800 ? 1 : 0;
    if (!pairs && ins.empty()) return PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, u, n);
    std::vector<Py_UCS4> cps;
    cps.reserve(n + ins.size() * 4);
    size_t next = 0;
    for (size_t i = 0;; ++i) {
        while (next < ins.size() && ins[next].at == i) {
            PyObject *t = ins[next++].text;
            const int kind = PyUnicode_KIND(t);
            const void *data = PyUnicode_DATA(t);
            for (Py_ssize_t k = 0; k < PyUnicode_GET_LENGTH(t); ++k)
                cps.push_back(PyUnicode_READ(kind, data, k));
        }
        if (i >= n) break;
        Py_UCS4 cp = u[i];
        // The module writes surrogates in pairs only.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && (u[i + 1] & 0xFC00) == 0xDC00) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        }
        cps.push_back(cp);
    }
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps.data(), cps.size());
}

// decode(data, errors, final, fresh) -> (str, consumed). Not final: a
// character cut by the end of data is left unconsumed. fresh: the handle is
// reset first (a one-shot call on a reused decoder).
PyObject *decoder_decode(PyObject *self, PyObject *args) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    PyObject *input = nullptr;
    const char *errors = nullptr;
    int final = 1, fresh = 0;
    if (!PyArg_ParseTuple(args, "O|zpp", &input, &errors, &final, &fresh)) return nullptr;
    if (d->cd == ICVKIT_INVALID) {
        PyErr_SetString(PyExc_ValueError, "icvkit: decoder not opened");
        return nullptr;
    }
    busy_guard guard(d->busy);
    if (!guard.ok) return nullptr;
    if (fresh) icvkit_iconv(d->cd, nullptr, nullptr, nullptr, nullptr);

    // The bytes the exceptions carry: the input itself when it is bytes.
    PyObject *object = nullptr;
    if (PyBytes_Check(input)) {
        object = Py_NewRef(input);
    } else {
        object = PyBytes_FromObject(input);
        if (!object) return nullptr;
    }
    const char *base = PyBytes_AS_STRING(object);
    size_t n = static_cast<size_t>(PyBytes_GET_SIZE(object));
    std::vector<uint16_t> &units = *d->units;
    size_t used = 0, pos = 0;
    std::vector<inserted> ins;
    PyObject *handler = nullptr, *exc = nullptr, *result = nullptr;
    set_int_ctl(d->cd, CTL_SET_END, final);
    if (!grow(units, n + 16)) goto done;
    for (;;) {
        const char *in = (n - pos) ? base + pos : "";
        size_t inleft = n - pos;
        char *o = reinterpret_cast<char *>(units.data() + used);
        size_t oleft = (units.size() - used) * 2;
        int err = 0;
        size_t r = call_module(d->cd, &in, &inleft, &o, &oleft, err);
        used = units.size() - oleft / 2;
        pos = n - inleft;
        if (r != ICV_FAILURE) break;
        if (err == E2BIG) {
            if (!grow(units, units.size() * 2)) goto done;
            continue;
        }
        icv_counts c;
        icvkit::read_counts(d->cd, c);
        if (c.stop_kind == ICV_STOP_INCOMPLETE && !final) break;
        const Py_ssize_t start = static_cast<Py_ssize_t>(pos);
        // The sequence as the module read it; an incomplete one is the rest.
        const Py_ssize_t end =
            static_cast<Py_ssize_t>(std::min(n, pos + std::max<size_t>(c.stop_length, 1)));
        PyObject *rep;
        Py_ssize_t newpos;
        const stop where = {true,
                            PyUnicode_AsUTF8(d->name),
                            object,
                            start,
                            end,
                            stop_reason(c.stop_kind),
                            static_cast<Py_ssize_t>(n)};
        if (!meet_stop(where, errors, exc, handler, &rep, &newpos)) goto done;
        // A handler may give the exception other bytes to go on with.
        PyObject *now = PyUnicodeDecodeError_GetObject(exc);
        if (!now) {
            Py_DECREF(rep);
            goto done;
        }
        if (now != object) {
            Py_SETREF(object, now);
            base = PyBytes_AS_STRING(object);
            n = static_cast<size_t>(PyBytes_GET_SIZE(object));
            if (static_cast<size_t>(newpos) > n) {
                Py_DECREF(rep);
                PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds",
                             newpos);
                goto done;
            }
            if (!grow(units, used + (n - newpos) + 16)) {
                Py_DECREF(rep);
                goto done;
            }
        } else {
            Py_DECREF(now);
        }
        if (PyUnicode_GET_LENGTH(rep) > 0)
            ins.push_back({used, rep});
        else
            Py_DECREF(rep);
        pos = static_cast<size_t>(newpos);
    }
    if (final) {
        char *o = reinterpret_cast<char *>(units.data() + used);
        size_t oleft = (units.size() - used) * 2;
        icvkit_iconv(d->cd, nullptr, nullptr, &o, &oleft);
        used = units.size() - oleft / 2;
    }
    {
        PyObject *s = make_str(units.data(), used, ins);
        if (s) result = Py_BuildValue("(Nn)", s, static_cast<Py_ssize_t>(pos));
    }
done:
    set_int_ctl(d->cd, CTL_SET_END, 0);
    for (auto &i : ins)
        Py_DECREF(i.text);
    Py_XDECREF(handler);
    Py_XDECREF(exc);
    Py_DECREF(object);
    trim(units);
    return result;
}

PyObject *decoder_reset(PyObject *self, PyObject *) {
    auto *d = reinterpret_cast<DecoderObject *>(self);
    busy_guard guard(d->busy);
    if (!guard.ok) return nullptr;
    if (d->cd != ICVKIT_INVALID) icvkit_iconv(d->cd, nullptr, nullptr, nullptr, nullptr);
    Py_RETURN_NONE;
}

PyObject *decoder_get_busy(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<DecoderObject *>(self)->busy);
}

PyMethodDef decoder_methods[] = {{"decode", decoder_decode, METH_VARARGS,
                                  "decode(data, errors, final, fresh) -> (str, consumed)"},
                                 {"reset", decoder_reset, METH_NOARGS, "reset()"},
                                 {nullptr, nullptr, 0, nullptr}};

PyGetSetDef decoder_getset[] = {{"busy", decoder_get_busy, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------------------
// Encoder: str into bytes of an encoding. The str's own storage is the
// module's input: ASCII through the UTF-8 module, 2-byte storage through
// UCS-2LE (each surrogate a character of its own, as in Python), 4-byte
// storage through UTF-32LE; 1-byte storage above ASCII is widened to 2.

enum source_form { FORM_UTF8, FORM_UCS2, FORM_UTF32, FORM_COUNT };
const char *const form_names[FORM_COUNT] = {"UTF-8", "UCS-2LE", "UTF-32LE"};
const size_t form_width[FORM_COUNT] = {1, 2, 4};

struct EncoderObject {
    PyObject_HEAD icvkit_t cd[FORM_COUNT];
    bool busy;
    // A target with a shift state takes everything through one handle
    // (UTF-32LE), so that the state goes on from character to character.
    int stateful; // -1 not known yet
    int last;     // the form of the last call, whose handle holds the state
    PyObject *name;
    std::string *encoding;
    std::vector<char> *scratch;
};

PyObject *encoder_new(PyTypeObject *type, PyObject *, PyObject *) {
    auto *e = reinterpret_cast<EncoderObject *>(type->tp_alloc(type, 0));
    if (!e) return nullptr;
    for (auto &cd : e->cd)
        cd = ICVKIT_INVALID;
    e->stateful = -1;
    e->last = -1;
    e->encoding = new (std::nothrow) std::string();
    e->scratch = new (std::nothrow) std::vector<char>();
    if (!e->encoding || !e->scratch) {
        Py_DECREF(e);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(e);
}

void encoder_close(EncoderObject *e) {
    for (auto &cd : e->cd) {
        if (cd != ICVKIT_INVALID) icvkit_close(cd);
        cd = ICVKIT_INVALID;
    }
}

icvkit_t encoder_handle(EncoderObject *e, int form) {
    if (e->cd[form] == ICVKIT_INVALID) {
        e->cd[form] = icvkit_open(e->encoding->c_str(), form_names[form], 0);
        if (e->cd[form] == ICVKIT_INVALID) {
            open_error(form_names[form], e->encoding->c_str());
            return ICVKIT_INVALID;
        }
        set_int_ctl(e->cd[form], CTL_SET_NONID_STOP, 1);
    }
    return e->cd[form];
}

// Whether the target has a shift state: a reset after one character that
// is not ASCII writes bytes to return to the initial state.
bool probe_stateful(EncoderObject *e) {
    if (e->stateful >= 0) return true;
    icvkit_t cd = encoder_handle(e, FORM_UTF32);
    if (cd == ICVKIT_INVALID) return false;
    e->stateful = 0;
    const unsigned char ga[4] = {0x00, 0xAC, 0x00, 0x00}; // U+AC00
    const char *in = reinterpret_cast<const char *>(ga);
    size_t inleft = 4;
    char buf[64];
    char *o = buf;
    size_t oleft = sizeof buf;
    if (icvkit_iconv(cd, &in, &inleft, &o, &oleft) != ICV_FAILURE) {
        o = buf;
        oleft = sizeof buf;
        icvkit_iconv(cd, nullptr, nullptr, &o, &oleft);
        e->stateful = oleft != sizeof buf;
    }
    icvkit_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return true;
}

int encoder_init(PyObject *self, PyObject *args, PyObject *) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    const char *encoding = nullptr;
    PyObject *name = nullptr;
    if (!PyArg_ParseTuple(args, "sU", &encoding, &name)) return -1;
    encoder_close(e);
    *e->encoding = encoding;
    e->stateful = -1;
    e->last = -1;
    Py_INCREF(name);
    Py_XSETREF(e->name, name);
    // Opened now so that a name without a module fails here, not at the
    // first character.
    return probe_stateful(e) ? 0 : -1;
}

void encoder_dealloc(PyObject *self) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    encoder_close(e);
    Py_XDECREF(e->name);
    delete e->encoding;
    delete e->scratch;
    free_object(self);
}

// The units of a str in a form the modules read, and the form.
struct source_text {
    int form;
    const char *data;
    size_t bytes;
    std::vector<uint16_t> widened;
    std::vector<Py_UCS4> wide;
};

bool take_source(PyObject *s, bool stateful, source_text &src) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    if (stateful && kind != PyUnicode_4BYTE_KIND) {
        src.wide.resize(static_cast<size_t>(len));
        for (Py_ssize_t i = 0; i < len; ++i)
            src.wide[i] = PyUnicode_READ(kind, data, i);
        src.form = FORM_UTF32;
        src.data = reinterpret_cast<const char *>(src.wide.data());
    } else if (PyUnicode_IS_ASCII(s)) {
        src.form = FORM_UTF8;
        src.data = static_cast<const char *>(data);
    } else if (kind == PyUnicode_1BYTE_KIND) {
        src.widened.resize(static_cast<size_t>(len));
        const Py_UCS1 *p = static_cast<const Py_UCS1 *>(data);
        for (Py_ssize_t i = 0; i < len; ++i)
            src.widened[i] = p[i];
        src.form = FORM_UCS2;
        src.data = reinterpret_cast<const char *>(src.widened.data());
    } else {
        src.form = kind == PyUnicode_2BYTE_KIND ? FORM_UCS2 : FORM_UTF32;
        src.data = static_cast<const char *>(data);
    }
    src.bytes = static_cast<size_t>(len) * form_width[src.form];
    if (!src.data) src.data = "";
    return true;
}

// The byte offset of the first U+FEFF in src at or after `from` (a multiple
// of the unit), or SIZE_MAX. memchr finds the candidates: 0xFE is the second
// byte of the unit, little-endian, and in text rarely anything else.
size_t next_feff(const source_text &src, size_t from) {
    if (src.form == FORM_UTF8) return SIZE_MAX; // ASCII
    const size_t width = form_width[src.form];
    const unsigned char *p = reinterpret_cast<const unsigned char *>(src.data);
    for (size_t at = from + 1; at < src.bytes;) {
        const void *hit = std::memchr(p + at, 0xFE, src.bytes - at);
        if (!hit) break;
        const size_t k = static_cast<size_t>(static_cast<const unsigned char *>(hit) - p);
        const size_t unit = k - 1;
        if (k % width == 1 && p[unit] == 0xFF && (width == 2 || (p[k + 1] == 0 && p[k + 2] == 0)))
            return unit;
        at = k + 1;
    }
    return SIZE_MAX;
}

// Converts all of `s` on `cd` into `out`, strictly; false (nothing set) when
// the module stops on something other than room.
bool encode_plain(icvkit_t cd, const source_text &src, out_bytes &out) {
    const char *in = src.bytes ? src.data : "";
    size_t inleft = src.bytes;
    for (;;) {
        if (!out.reserve(inleft * 2 + 16)) return false;
        char *o = out.at();
        size_t oleft = out.room();
        const size_t before = oleft;
        size_t r = icvkit_iconv(cd, &in, &inleft, &o, &oleft);
        int err = errno;
        out.used += before - oleft;
        if (r != ICV_FAILURE) return true;
        if (err != E2BIG) return false;
    }
}

// encode(str, errors, final, fresh) -> bytes.
PyObject *encoder_encode(PyObject *self, PyObject *args) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    PyObject *s = nullptr;
    const char *errors = nullptr;
    int final = 1, fresh = 0;
    if (!PyArg_ParseTuple(args, "U|zpp", &s, &errors, &final, &fresh)) return nullptr;
    busy_guard guard(e->busy);
    if (!guard.ok) return nullptr;
    if (!probe_stateful(e)) return nullptr;
    if (fresh) {
        for (auto cd : e->cd)
            if (cd != ICVKIT_INVALID) icvkit_iconv(cd, nullptr, nullptr, nullptr, nullptr);
        e->last = -1;
    }
    source_text src;
    take_source(s, e->stateful == 1, src);
    icvkit_t cd = encoder_handle(e, src.form);
    if (cd == ICVKIT_INVALID) return nullptr;
    const size_t width = form_width[src.form];
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    out_bytes out(*e->scratch);
    PyObject *handler = nullptr, *exc = nullptr, *result = nullptr;
    size_t pos = 0; // bytes of src
    // The module reads U+FEFF as a byte-order mark and drops it; in a str it
    // is a character: written as the target's mark, which is that character
    // in the target's form, or met as one the target has no form for.
    size_t feff = next_feff(src, 0);
    if (!out.reserve(src.bytes * 2 + 16)) return nullptr;
    for (;;) {
        if (feff < pos) feff = next_feff(src, pos);
        const size_t limit = std::min(feff, src.bytes);
        const char *in = limit - pos ? src.data + pos : "";
        size_t inleft = limit - pos;
        char *o = out.at();
        size_t oleft = out.room();
        const size_t before = oleft;
        int err = 0;
        size_t r = call_module(cd, &in, &inleft, &o, &oleft, err);
        out.used += before - oleft;
        pos = limit - inleft;
        bool at_mark = false;
        if (r != ICV_FAILURE) {
            if (pos == src.bytes) break;
            const icvkit_encoding *target = icvkit_find_encoding(e->encoding->c_str());
            if (target && target->mark_len > 0) {
                if (!out.reserve(target->mark_len)) goto done;
                std::memcpy(out.at(), target->mark, target->mark_len);
                out.used += target->mark_len;
                pos += width;
                continue;
            }
            at_mark = true;
        } else if (err == E2BIG) {
            if (!out.reserve(inleft * 2 + 64)) goto done;
            continue;
        }
        icv_counts c = icvkit::no_counts();
        if (at_mark)
            c.stop_length = width;
        else
            icvkit::read_counts(cd, c);
        const Py_ssize_t start = static_cast<Py_ssize_t>(pos / width);
        Py_ssize_t end = start + static_cast<Py_ssize_t>(c.stop_length / width);
        if (end <= start) end = start + 1;
        if (end > len) end = len;
        PyObject *rep;
        Py_ssize_t newpos;
        const stop where = {false, PyUnicode_AsUTF8(e->name),    s,  start,
                            end,   "illegal multibyte sequence", len};
        if (!meet_stop(where, errors, exc, handler, &rep, &newpos)) goto done;
        if (PyBytes_Check(rep)) {
            const size_t k = static_cast<size_t>(PyBytes_GET_SIZE(rep));
            if (!out.reserve(k)) {
                Py_DECREF(rep);
                goto done;
            }
            std::memcpy(out.at(), PyBytes_AS_STRING(rep), k);
            out.used += k;
        } else if (PyUnicode_GET_LENGTH(rep) > 0) {
            // Encoded on the same handle, from the state at the stop; one
            // the target cannot hold fails as the character it replaced.
            source_text rsrc;
            take_source(rep, true, rsrc);
            icvkit_t rcd = src.form == FORM_UTF32 ? cd : encoder_handle(e, FORM_UTF32);
            bool ok = rcd != ICVKIT_INVALID && encode_plain(rcd, rsrc, out);
            if (!ok) {
                Py_DECREF(rep);
                if (!PyErr_Occurred()) raise_exc(exc);
                goto done;
            }
        }
        Py_DECREF(rep);
        pos = static_cast<size_t>(newpos) * width;
    }
    e->last = src.form;
    if (final) {
        for (;;) {
            if (!out.reserve(64)) goto done;
            char *o = out.at();
            size_t oleft = out.room();
            const size_t before = oleft;
            size_t r = icvkit_iconv(cd, nullptr, nullptr, &o, &oleft);
            int err = errno;
            out.used += before - oleft;
            if (r != ICV_FAILURE || err != E2BIG) break;
        }
        e->last = -1;
    }
    result = out.take();
done:
    Py_XDECREF(handler);
    Py_XDECREF(exc);
    return result;
}

// reset() -> bytes: what returns the target to its initial state (a shift
// back), then every handle back to the initial state.
PyObject *encoder_reset(PyObject *self, PyObject *) {
    auto *e = reinterpret_cast<EncoderObject *>(self);
    busy_guard guard(e->busy);
    if (!guard.ok) return nullptr;
    char buf[64];
    char *o = buf;
    size_t oleft = sizeof buf;
    if (e->last >= 0 && e->cd[e->last] != ICVKIT_INVALID)
        icvkit_iconv(e->cd[e->last], nullptr, nullptr, &o, &oleft);
    for (auto cd : e->cd)
        if (cd != ICVKIT_INVALID) icvkit_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    e->last = -1;
    return PyBytes_FromStringAndSize(buf, static_cast<Py_ssize_t>(sizeof buf - oleft));
}

PyObject *encoder_get_busy(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<EncoderObject *>(self)->busy);
}

PyObject *encoder_get_stateful(PyObject *self, void *) {
    return PyBool_FromLong(reinterpret_cast<EncoderObject *>(self)->stateful == 1);
}

PyMethodDef encoder_methods[] = {
    {"encode", encoder_encode, METH_VARARGS, "encode(str, errors, final, fresh) -> bytes"},
    {"reset", encoder_reset, METH_NOARGS, "reset() -> bytes"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef encoder_getset[] = {{"busy", encoder_get_busy, nullptr, nullptr, nullptr},
                                {"stateful", encoder_get_stateful, nullptr, nullptr, nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------------------
// LineSources: a conversion whose source is chosen line by line.

struct LineSourcesObject {
    PyObject_HEAD icvkit_line_sources *ls;
    bool busy;
};

PyObject *lines_new(PyTypeObject *type, PyObject *, PyObject *) {
    return type->tp_alloc(type, 0);
}

int lines_init(PyObject *self, PyObject *args, PyObject *) {
    auto *l = reinterpret_cast<LineSourcesObject *>(self);
    const char *from = nullptr, *to = nullptr;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "ss|i", &from, &to, &flags)) return -1;
    if (l->ls) icvkit_line_sources_close(l->ls);
    l->ls = icvkit_line_sources_open(to, from, flags);
    if (!l->ls) {
        open_error(from, to);
        return -1;
    }
    return 0;
}

void lines_dealloc(PyObject *self) {
    auto *l = reinterpret_cast<LineSourcesObject *>(self);
    if (l->ls) icvkit_line_sources_close(l->ls);
    free_object(self);
}

// add(data) / end() -> (output, stopped): the text of the lines completed;
// stopped once the conversion stopped (the text before the stop given).
PyObject *lines_feed(LineSourcesObject *l, const Py_buffer *data) {
    if (!l->ls) {
        PyErr_SetString(PyExc_ValueError, "icvkit: line sources not opened");
        return nullptr;
    }
    busy_guard guard(l->busy);
    if (!guard.ok) return nullptr;
    const char *out = nullptr;
    size_t outlen = 0;
    int rc, err;
    Py_BEGIN_ALLOW_THREADS;
    rc = data ? icvkit_line_sources_add(l->ls, data->len ? data->buf : "",
                                        static_cast<size_t>(data->len), &out, &outlen)
              : icvkit_line_sources_end(l->ls, &out, &outlen);
    err = errno;
    Py_END_ALLOW_THREADS;
    if (rc != 0 && err != EILSEQ && err != EINVAL) {
        errno = err;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    return Py_BuildValue("(y#O)", out ? out : "", static_cast<Py_ssize_t>(out ? outlen : 0),
                         rc != 0 ? Py_True : Py_False);
}

PyObject *lines_add(PyObject *self, PyObject *args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*", &data)) return nullptr;
    PyObject *r = lines_feed(reinterpret_cast<LineSourcesObject *>(self), &data);
    PyBuffer_Release(&data);
    return r;
}

PyObject *lines_end(PyObject *self, PyObject *) {
    return lines_feed(reinterpret_cast<LineSourcesObject *>(self), nullptr);
}

PyObject *position_tuple(const icvkit_lines &p) {
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(p.offset),
                         static_cast<unsigned long long>(p.line));
}

// result() -> (sources, lines, unread, first_unread, long_lines, stop,
// stop_at, counts, tail_dropped); positions as (offset, line).
PyObject *lines_result(PyObject *self, PyObject *) {
    auto *l = reinterpret_cast<LineSourcesObject *>(self);
    if (!l->ls) {
        PyErr_SetString(PyExc_ValueError, "icvkit: line sources not opened");
        return nullptr;
    }
    icvkit_line_sources_result r;
    if (icvkit_line_sources_get_result(l->ls, &r) != 0) return PyErr_SetFromErrno(PyExc_OSError);
    PyObject *sources = PyTuple_New(static_cast<Py_ssize_t>(r.nsources));
    PyObject *lines = PyTuple_New(static_cast<Py_ssize_t>(r.nsources));
    if (!sources || !lines) {
        Py_XDECREF(sources);
        Py_XDECREF(lines);
        return nullptr;
    }
    for (size_t i = 0; i < r.nsources; ++i) {
        PyTuple_SET_ITEM(sources, i, PyUnicode_FromString(r.sources[i]));
        PyTuple_SET_ITEM(lines, i, PyLong_FromUnsignedLongLong(r.lines[i]));
    }
    return Py_BuildValue(
        "(NNKNKiNNn)", sources, lines, static_cast<unsigned long long>(r.unread),
        position_tuple(r.first_unread), static_cast<unsigned long long>(r.long_lines), r.stop,
        position_tuple(r.stop_at), counts_tuple(r.counts), static_cast<Py_ssize_t>(r.tail_dropped));
}

PyObject *lines_reset(PyObject *self, PyObject *) {
    auto *l = reinterpret_cast<LineSourcesObject *>(self);
    busy_guard guard(l->busy);
    if (!guard.ok) return nullptr;
    if (l->ls) icvkit_line_sources_reset(l->ls);
    Py_RETURN_NONE;
}

PyMethodDef lines_methods[] = {{"add", lines_add, METH_VARARGS, "add(data) -> (output, stopped)"},
                               {"end", lines_end, METH_NOARGS, "end() -> (output, stopped)"},
                               {"result", lines_result, METH_NOARGS, "result() -> tuple"},
                               {"reset", lines_reset, METH_NOARGS, "reset()"},
                               {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// Functions.

PyObject *name_or_none(const icvkit_encoding *e) {
    if (!e) Py_RETURN_NONE;
    return PyUnicode_FromString(e->name);
}

// detect(data, whole) -> (name, by, reason, furthest, offset, also)
PyObject *mod_detect(PyObject *, PyObject *args) {
    Py_buffer data;
    int whole = 1;
    if (!PyArg_ParseTuple(args, "y*|p", &data, &whole)) return nullptr;
    icvkit_detection det;
    int rc;
    Py_BEGIN_ALLOW_THREADS;
    rc = icvkit_detect(data.len ? data.buf : "", static_cast<size_t>(data.len), whole, &det);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
    if (rc != 0) return PyErr_SetFromErrno(PyExc_OSError);
    return Py_BuildValue("(NIsNnN)", name_or_none(det.encoding), det.by, det.reason,
                         name_or_none(det.furthest), static_cast<Py_ssize_t>(det.offset),
                         name_or_none(det.also));
}

// encodings() -> [(name, family, roles, aliases, mark)]
PyObject *mod_encodings(PyObject *, PyObject *) {
    PyObject *list = PyList_New(0);
    if (!list) return nullptr;
    for (size_t i = 0; const icvkit_encoding *e = icvkit_encoding_at(i); ++i) {
        PyObject *aliases = PyList_New(0);
        if (!aliases) goto fail;
        for (const char *const *a = e->aliases; a && *a; ++a) {
            PyObject *s = PyUnicode_FromString(*a);
            if (!s || PyList_Append(aliases, s) < 0) {
                Py_XDECREF(s);
                Py_DECREF(aliases);
                goto fail;
            }
            Py_DECREF(s);
        }
        PyObject *item = Py_BuildValue("(ssINy#)", e->name, e->family, e->roles, aliases,
                                       e->mark ? e->mark : "", (Py_ssize_t)e->mark_len);
        if (!item || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            goto fail;
        }
        Py_DECREF(item);
    }
    return list;
fail:
    Py_DECREF(list);
    return nullptr;
}

PyObject *mod_set_module_dir(PyObject *, PyObject *args) {
    const char *dir = nullptr;
    if (!PyArg_ParseTuple(args, "z", &dir)) return nullptr;
    if (icvkit_set_tree_module_dir(dir) != 0) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

PyObject *mod_search_path(PyObject *, PyObject *) {
    return PyUnicode_DecodeFSDefault(icvkit_module_search_path());
}

// ---------------------------------------------------------------------------
// Mojibake repair.

int note_repair(uint64_t line, size_t chain, void *ctx) {
    auto *changes = static_cast<std::vector<std::pair<uint64_t, size_t>> *>(ctx);
    try {
        changes->emplace_back(line, chain);
    } catch (...) {
        return 1;
    }
    return 0;
}

// repair(form, data) -> (output, lines, left, repaired, changes): repaired
// the lines of each chain, changes the (line, chain) of each repaired line.
PyObject *mod_repair(PyObject *, PyObject *args) {
    const char *form = nullptr;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "sy*", &form, &data)) return nullptr;
    std::vector<std::pair<uint64_t, size_t>> changes;
    icvkit_repair_result r{};
    char *out = nullptr;
    size_t outlen = 0;
    int rc, err;
    Py_BEGIN_ALLOW_THREADS;
    rc = icvkit_repair(form, data.len ? data.buf : "", static_cast<size_t>(data.len), &out, &outlen,
                       &r, note_repair, &changes);
    err = errno;
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&data);
    if (rc != 0) {
        std::free(out);
        if (err == ENOMEM || err == ECANCELED) return PyErr_NoMemory();
        PyErr_Format(PyExc_ValueError, "icvkit: cannot repair %s text: %s", form,
                     icvkit_last_error());
        return nullptr;
    }
    size_t chains = 0;
    while (chains < ICVKIT_REPAIR_MAX_CHAINS && icvkit_repair_chain(chains))
        ++chains;
    PyObject *repaired = PyTuple_New(static_cast<Py_ssize_t>(chains));
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(changes.size()));
    PyObject *bytes = PyBytes_FromStringAndSize(out ? out : "", static_cast<Py_ssize_t>(outlen));
    std::free(out);
    if (!repaired || !list || !bytes) {
        Py_XDECREF(repaired);
        Py_XDECREF(list);
        Py_XDECREF(bytes);
        return nullptr;
    }
    for (size_t i = 0; i < chains; ++i)
        PyTuple_SET_ITEM(repaired, i, PyLong_FromUnsignedLongLong(r.repaired[i]));
    for (size_t i = 0; i < changes.size(); ++i)
        PyList_SET_ITEM(list, i,
                        Py_BuildValue("(Kn)", static_cast<unsigned long long>(changes[i].first),
                                      static_cast<Py_ssize_t>(changes[i].second)));
    return Py_BuildValue("(NKKNN)", bytes, static_cast<unsigned long long>(r.lines),
                         static_cast<unsigned long long>(r.left), repaired, list);
}

// repair_chains() -> [str]: each chain in words, in the order they are tried.
PyObject *mod_repair_chains(PyObject *, PyObject *) {
    PyObject *list = PyList_New(0);
    for (size_t i = 0; list && i < ICVKIT_REPAIR_MAX_CHAINS; ++i) {
        const char *c = icvkit_repair_chain(i);
        if (!c) break;
        PyObject *s = PyUnicode_FromString(c);
        if (!s || PyList_Append(list, s) < 0) {
            Py_XDECREF(s);
            Py_CLEAR(list);
            break;
        }
        Py_DECREF(s);
    }
    return list;
}

PyMethodDef module_methods[] = {
    {"detect", mod_detect, METH_VARARGS,
     "detect(data, whole) -> (name, by, reason, furthest, offset, also)"},
    {"encodings", mod_encodings, METH_NOARGS,
     "encodings() -> [(name, family, roles, aliases, mark)]"},
    {"set_module_dir", mod_set_module_dir, METH_VARARGS, "set_module_dir(dir)"},
    {"module_search_path", mod_search_path, METH_NOARGS, "module_search_path() -> str"},
    {"repair", mod_repair, METH_VARARGS,
     "repair(form, data) -> (output, lines, left, repaired, changes)"},
    {"repair_chains", mod_repair_chains, METH_NOARGS, "repair_chains() -> [str]"},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT,
                          "_icvkit",
                          "icvkit's host, for Python",
                          -1,
                          module_methods,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

bool add_type(PyObject *m, const char *name, size_t size, newfunc tnew, initproc init,
              destructor dealloc, PyMethodDef *methods, PyGetSetDef *getset) {
    PyType_Slot slots[] = {{Py_tp_new, reinterpret_cast<void *>(tnew)},
                           {Py_tp_init, reinterpret_cast<void *>(init)},
                           {Py_tp_dealloc, reinterpret_cast<void *>(dealloc)},
                           {Py_tp_methods, methods},
                           {getset ? Py_tp_getset : 0, getset},
                           {0, nullptr}};
    PyType_Spec shape = {name, static_cast<int>(size), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject *t = PyType_FromSpec(&shape);
    if (!t) return false;
    if (PyModule_AddObject(m, std::strrchr(name, '.') + 1, t) < 0) {
        Py_DECREF(t);
        return false;
    }
    return true;
}

} // namespace

PyMODINIT_FUNC PyInit__icvkit(void) {
    PyObject *m = PyModule_Create(&module_def);
    if (!m) return nullptr;
    if (!add_type(m, "icvkit._icvkit.Conv", sizeof(ConvObject), conv_new, conv_init, conv_dealloc,
                  conv_methods, conv_getset) ||
        !add_type(m, "icvkit._icvkit.Decoder", sizeof(DecoderObject), decoder_new, decoder_init,
                  decoder_dealloc, decoder_methods, decoder_getset) ||
        !add_type(m, "icvkit._icvkit.Encoder", sizeof(EncoderObject), encoder_new, encoder_init,
                  encoder_dealloc, encoder_methods, encoder_getset) ||
        !add_type(m, "icvkit._icvkit.LineSources", sizeof(LineSourcesObject), lines_new, lines_init,
                  lines_dealloc, lines_methods, nullptr)) {
        Py_DECREF(m);
        return nullptr;
    }
    static const struct {
        const char *name;
        long value;
    } constants[] = {{"STOP_NONE", ICV_STOP_NONE},
                     {"STOP_ILLEGAL", ICV_STOP_ILLEGAL},
                     {"STOP_INCOMPLETE", ICV_STOP_INCOMPLETE},
                     {"STOP_NONID", ICV_STOP_NONID},
                     {"ILLEGAL_DISCARD", CVF_ILLEGAL_DISCARD},
                     {"ILLEGAL_REPLACE", CVF_ILLEGAL_REPLACE},
                     {"ILLEGAL_HEX", CVF_ILLEGAL_HEX},
                     {"ILLEGAL_UNHEX", CVF_ILLEGAL_UNHEX},
                     {"NONID_DISCARD", CVF_NONID_DISCARD},
                     {"NONID_HEX", CVF_NONID_HEX},
                     {"NONID_UNHEX", CVF_NONID_UNHEX},
                     {"NONID_TRANSLIT", CVF_NONID_TRANSLIT},
                     {"ROLE_UNICODE", ICVKIT_ROLE_UNICODE},
                     {"ROLE_SOURCE_ONLY", ICVKIT_ROLE_SOURCE_ONLY},
                     {"ROLE_DETECT", ICVKIT_ROLE_DETECT},
                     {"ROLE_STATEFUL", ICVKIT_ROLE_STATEFUL}};
    for (const auto &c : constants) {
        if (PyModule_AddIntConstant(m, c.name, c.value) < 0) {
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}
