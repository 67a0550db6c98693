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
# direction (module/fastlane/), a kernel for each of its pairs; the 32-bit
# forms have none as a source.
icvkit_pairs(FROM EUC-KR CP949 TO UNICODE KERNEL "{from}_to_unicode")
icvkit_pairs(FROM UTF-8 UCS-2LE UCS-2BE UTF-16LE UTF-16BE UTF-16 UCS-2 TO EUC-KR CP949
  KERNEL "unicode_to_{to}")
