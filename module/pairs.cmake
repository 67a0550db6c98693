# The modules FROM%TO.so: rules that pair whole selections of the encodings
# table, and rows for single pairs or for what one pair has besides
# (cmake/icvkitTables.cmake says what each holds). Every module target, test
# and benchmark list comes from here, in this order.

# The first module keeps its target name (icvkit::module in the installed
# package) and alone exports the EUC-KR locale codec.
icvkit_pair(EUC-KR UCS-2LE TARGET icvkit_module EXPORTS __mbtowc_euc_euckr __wctomb_euc_euckr)

# Every legacy encoding with every form of Unicode, both ways.
icvkit_pairs(FROM LEGACY TO UNICODE)
icvkit_pairs(FROM UNICODE TO LEGACY)

# The bulk kernels of those pairs: one object per Korean encoding and
# direction (module/fastlane/), a kernel for each of its pairs.
icvkit_pairs(FROM EUC-KR CP949 JOHAB TO UNICODE KERNEL "{from}_to_unicode")
icvkit_pairs(FROM UTF-8 UCS-2LE UCS-2BE UTF-16LE UTF-16BE UTF-16 UCS-2 TO EUC-KR CP949 JOHAB
  KERNEL "unicode_to_{to}")
# UTF-32 both ways: an object of its own per Korean encoding and direction
# (korean_utf32.h).
icvkit_pairs(FROM EUC-KR CP949 JOHAB TO UTF-32LE UTF-32BE KERNEL "{from}_to_utf32")
icvkit_pairs(FROM UTF-32LE UTF-32BE UTF-32 TO EUC-KR CP949 JOHAB KERNEL "utf32_to_{to}")
# The single-byte encodings likewise: one object per encoding and direction.
icvkit_pairs(FROM ISO-8859-1 WINDOWS-1252 TO UNICODE KERNEL "{from}_to_unicode")
icvkit_pairs(FROM UNICODE TO ISO-8859-1 WINDOWS-1252 KERNEL "unicode_to_{to}")
# Between two single-byte encodings, byte by byte through both maps (one
# object each); between one and a Korean encoding, runs of ASCII, which both
# write as they read it (one object for all).
icvkit_pairs(FROM ISO-8859-1 WINDOWS-1252 TO ISO-8859-1 WINDOWS-1252 KERNEL "{from}_to_{to}")
icvkit_pairs(FROM EUC-KR CP949 JOHAB TO ISO-8859-1 WINDOWS-1252 KERNEL "ascii_runs")
icvkit_pairs(FROM ISO-8859-1 WINDOWS-1252 TO EUC-KR CP949 JOHAB KERNEL "ascii_runs")

# The rest of every ordered pair: legacy to legacy and Unicode to Unicode,
# each encoding to itself among them (a checking copy: illegal input found
# and handled by the policies, every character, U+FEFF too, written back).
icvkit_pairs(FROM LEGACY TO LEGACY)
icvkit_pairs(FROM UNICODE TO UNICODE)

# The forms of Unicode into one another (one object for all, the sources
# that take their order from a mark too), and UTF-8, EUC-KR and CP949 into
# themselves and the two Korean encodings into each other, which copy in
# bulk what they write with the same bytes (one object each):
# module/fastlane/*_copy.cpp.
icvkit_pairs(FROM UNICODE TO UNICODE KERNEL "unicode_copy")
icvkit_pair(UTF-8 UTF-8 KERNEL "{from}_copy")
icvkit_pair(EUC-KR EUC-KR KERNEL "{from}_copy")
icvkit_pair(CP949 CP949 KERNEL "{from}_copy")
icvkit_pair(EUC-KR CP949 KERNEL "{from}_{to}_copy")
icvkit_pair(CP949 EUC-KR KERNEL "{from}_{to}_copy")
# JOHAB into itself, and JOHAB and the other two into each other, each cell
# through its value and the target's reverse index.
icvkit_pair(JOHAB JOHAB KERNEL "{from}_copy")
icvkit_pair(JOHAB EUC-KR KERNEL "{from}_{to}_copy")
icvkit_pair(JOHAB CP949 KERNEL "{from}_{to}_copy")
icvkit_pair(EUC-KR JOHAB KERNEL "{from}_{to}_copy")
icvkit_pair(CP949 JOHAB KERNEL "{from}_{to}_copy")
