//! EUC-KR (what encoding_rs calls the web's EUC-KR, the same mapping as
//! icvkit's CP949) through encoding_rs's streaming API, whole buffers from a
//! fresh decoder or encoder per call. Each function returns the bytes (or
//! UTF-16 units) written, or usize::MAX unless the whole input converted.

use encoding_rs::{DecoderResult, EncoderResult, EUC_KR};
use std::slice;

const FAILED: usize = usize::MAX;

unsafe fn bytes<'a>(p: *const u8, n: usize) -> &'a [u8] {
    if n == 0 {
        &[]
    } else {
        slice::from_raw_parts(p, n)
    }
}

unsafe fn bytes_mut<'a>(p: *mut u8, n: usize) -> &'a mut [u8] {
    if n == 0 {
        &mut []
    } else {
        slice::from_raw_parts_mut(p, n)
    }
}

unsafe fn units<'a>(p: *const u16, n: usize) -> &'a [u16] {
    if n == 0 {
        &[]
    } else {
        slice::from_raw_parts(p, n)
    }
}

unsafe fn units_mut<'a>(p: *mut u16, n: usize) -> &'a mut [u16] {
    if n == 0 {
        &mut []
    } else {
        slice::from_raw_parts_mut(p, n)
    }
}

/// Whether `src` is UTF-8: the caller checks once before timing
/// `rival_encode_from_utf8`, which takes it as a `&str` unchecked, as a Rust
/// caller holding a `str` would.
#[no_mangle]
pub unsafe extern "C" fn rival_valid_utf8(src: *const u8, src_len: usize) -> i32 {
    std::str::from_utf8(bytes(src, src_len)).is_ok() as i32
}

#[no_mangle]
pub unsafe extern "C" fn rival_decode_to_utf8(
    src: *const u8,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
) -> usize {
    let mut d = EUC_KR.new_decoder_without_bom_handling();
    let (r, read, written) =
        d.decode_to_utf8_without_replacement(bytes(src, src_len), bytes_mut(dst, dst_len), true);
    if r == DecoderResult::InputEmpty && read == src_len {
        written
    } else {
        FAILED
    }
}

#[no_mangle]
pub unsafe extern "C" fn rival_decode_to_utf16(
    src: *const u8,
    src_len: usize,
    dst: *mut u16,
    dst_len: usize,
) -> usize {
    let mut d = EUC_KR.new_decoder_without_bom_handling();
    let (r, read, written) =
        d.decode_to_utf16_without_replacement(bytes(src, src_len), units_mut(dst, dst_len), true);
    if r == DecoderResult::InputEmpty && read == src_len {
        written
    } else {
        FAILED
    }
}

/// `src` must be UTF-8 (see `rival_valid_utf8`).
#[no_mangle]
pub unsafe extern "C" fn rival_encode_from_utf8(
    src: *const u8,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
) -> usize {
    let mut e = EUC_KR.new_encoder();
    let s = std::str::from_utf8_unchecked(bytes(src, src_len));
    let (r, read, written) =
        e.encode_from_utf8_without_replacement(s, bytes_mut(dst, dst_len), true);
    if r == EncoderResult::InputEmpty && read == src_len {
        written
    } else {
        FAILED
    }
}

#[no_mangle]
pub unsafe extern "C" fn rival_encode_from_utf16(
    src: *const u16,
    src_len: usize,
    dst: *mut u8,
    dst_len: usize,
) -> usize {
    let mut e = EUC_KR.new_encoder();
    let (r, read, written) =
        e.encode_from_utf16_without_replacement(units(src, src_len), bytes_mut(dst, dst_len), true);
    if r == EncoderResult::InputEmpty && read == src_len {
        written
    } else {
        FAILED
    }
}

/// The crate's build, for the benchmark's row names: bit 0 the
/// fast-hangul-encode feature.
#[no_mangle]
pub extern "C" fn rival_features() -> u32 {
    cfg!(feature = "fast-hangul-encode") as u32
}
