# The encodings: one row each (cmake/icvkitTables.cmake says what a row
# holds). The host's names table, the modules' sources and descriptors and
# detection's candidates come from here; the order is the names table's
# (detection tries its candidates in it, icvconv -l lists in it).
icvkit_encoding(EUC-KR KEY euckr
  SOURCES encodings/EUC-KR.cpp ko_KR.EUC.cpp
  ALIASES EUCKR EUC_KR CSEUCKR
  ROLES DEFAULT_FROM DETECT REPAIR_WRITTEN
  RULE CELLS CELL_TABLE encodings/EUC-KR_table.inc euc2uni_tbl EUC2UNI_TBL_LEN
  USER_CELLS 0xC9A1 0xC9FE 0xFEA1 0xFEFE
  READ_AS CP949)
icvkit_encoding(CP949 KEY cp949
  SOURCES encodings/CP949.cpp
  ALIASES UHC WINDOWS-949 MS949 KS_C_5601-1987 CP-949 WINDOWS949
    # The web's labels of its Korean encoding, which is this one.
    KOREAN KSC5601 KSC_5601 KS_C_5601-1989 ISO-IR-149 CSKSC56011987 X-WINDOWS-949
  ROLES DETECT READS_ASCII REPAIR_WRITTEN REPAIR_READ_AS
  RULE CELLS CELL_TABLE encodings/CP949_table.inc cp2uni_tbl CP2UNI_TBL_LEN)
# After EUC-KR and CP949: detection names JOHAB only for text neither reads.
icvkit_encoding(JOHAB KEY johab
  SOURCES encodings/JOHAB.cpp
  ALIASES CP1361 MS1361
  ROLES DETECT
  RULE CELLS CELL_TABLE encodings/JOHAB_table.inc johab2uni_tbl JOHAB2UNI_TBL_LEN
  USER_CELLS 0xD831 0xD87E 0xD891 0xD8FE)
# Seven-bit, with shift bytes: EUC-KR's cells with 0x80 taken off both bytes
# between SO and SI (its mapping, compiled in from EUC-KR.cpp). Detection
# tries it before taking seven-bit text for ASCII.
icvkit_encoding(ISO-2022-KR KEY iso2022kr
  SOURCES encodings/ISO-2022-KR.cpp encodings/EUC-KR.cpp ko_KR.EUC.cpp
  ALIASES ISO2022KR ISO_2022_KR CSISO2022KR
  ROLES DETECT STATEFUL
  RULE SHIFTED_CELLS CELL_TABLE encodings/EUC-KR_table.inc euc2uni_tbl EUC2UNI_TBL_LEN
  USER_CELLS 0xC9A1 0xC9FE 0xFEA1 0xFEFE)
icvkit_encoding(UTF-8 KEY utf8
  SOURCES encodings/UTF-8.cpp
  ALIASES UTF8 UTF_8 CSUTF8
  ROLES DEFAULT_TO DETECT UNICODE READS_ASCII REPAIR_WRITTEN
  RULE MULTIBYTE_UNICODE MARK EF BB BF)
icvkit_encoding(UCS-2LE KEY ucs2le
  SOURCES encodings/UCS-2.cpp FAMILY UCS-2
  ALIASES UCS2LE UCS-2-LE UCS_2LE UCS_2_LE
  ROLES UNICODE MARK FF FE)
icvkit_encoding(UCS-2BE KEY ucs2be
  SOURCES encodings/UCS-2.cpp FAMILY UCS-2
  ALIASES UCS2BE UCS-2-BE UCS_2BE UCS_2_BE
  ROLES UNICODE MARK FE FF)
icvkit_encoding(UTF-16LE KEY utf16le
  SOURCES encodings/UTF-16.cpp FAMILY UTF-16
  ALIASES UTF16LE UTF-16-LE UTF_16LE UTF_16_LE
  ROLES DETECT UNICODE MARK FF FE)
icvkit_encoding(UTF-16BE KEY utf16be
  SOURCES encodings/UTF-16.cpp FAMILY UTF-16
  ALIASES UTF16BE UTF-16-BE UTF_16BE UTF_16_BE
  ROLES DETECT UNICODE MARK FE FF)
icvkit_encoding(UTF-32LE KEY utf32le
  SOURCES encodings/UTF-32.cpp FAMILY UTF-32
  ALIASES UTF32LE UTF-32-LE UTF_32LE UTF_32_LE
  ROLES DETECT UNICODE MARK FF FE 00 00)
icvkit_encoding(UTF-32BE KEY utf32be
  SOURCES encodings/UTF-32.cpp FAMILY UTF-32
  ALIASES UTF32BE UTF-32-BE UTF_32BE UTF_32_BE
  ROLES DETECT UNICODE MARK 00 00 FE FF)
# Sources that take their byte order from a mark at the start (big-endian
# without one); as targets their names are refused for the forms above.
icvkit_encoding(UTF-16 KEY utf16
  SOURCES encodings/UTF-16.cpp
  ALIASES UTF16 UTF_16
  ROLES UNICODE SOURCE_ONLY)
icvkit_encoding(UTF-32 KEY utf32
  SOURCES encodings/UTF-32.cpp
  ALIASES UTF32 UTF_32
  ROLES UNICODE SOURCE_ONLY)
icvkit_encoding(UCS-2 KEY ucs2
  SOURCES encodings/UCS-2.cpp
  ALIASES UCS2 UCS_2
  ROLES UNICODE SOURCE_ONLY)
# Western single-byte encodings, not Korean and never a detection candidate:
# every byte stream reads as either. The names mean what the C library and
# Python mean by them; the web's labels that read ISO-8859-1 as Windows-1252
# are not followed (README: the single-byte encodings). Windows-1252 first:
# where both read mojibake alike, the repair names the one that more often
# made it. REPAIR_WRITTEN and REPAIR_READ_AS: the mojibake icvkit_repair
# undoes, text written in the one read as the other.
icvkit_encoding(WINDOWS-1252 KEY cp1252
  SOURCES encodings/WINDOWS-1252.cpp
  ALIASES CP1252 WINDOWS1252 MS-ANSI
  ROLES REPAIR_READ_AS)
icvkit_encoding(ISO-8859-1 KEY latin1
  SOURCES encodings/ISO-8859-1.cpp
  ALIASES ISO_8859-1 ISO8859-1 ISO88591 ISO-IR-100 LATIN1 L1 CP819 IBM819
    CSISOLATIN1
  ROLES REPAIR_READ_AS)
