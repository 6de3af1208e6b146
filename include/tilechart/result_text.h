/*
 * result_text.h - every result code's name and a sentence a person
 * understands, for hosts that report them. One definition, here, for every
 * host: C and C++ alike.
 *
 * Plain C99; the functions are static inline, so a host needs nothing to
 * link.
 */
#ifndef TILECHART_RESULT_TEXT_H
#define TILECHART_RESULT_TEXT_H

#include "tilechart/tilechart.h"

/* The constant's name ("SDK_ERR_READ"); "unknown" for a code the module
 * never returns. */
static inline const char *tilechart_result_name(ResultCode code) {
  switch (code) {
    case SDK_OK:
      return "SDK_OK";
    case SDK_ERR_READ:
      return "SDK_ERR_READ";
    case SDK_ERR_DATA:
      return "SDK_ERR_DATA";
    case SDK_ERR_MEMORY:
      return "SDK_ERR_MEMORY";
    case SDK_ERR_OPEN:
      return "SDK_ERR_OPEN";
    case SDK_ERR_FORMAT:
      return "SDK_ERR_FORMAT";
    case SDK_ERR_TABLE:
      return "SDK_ERR_TABLE";
    case SDK_ERR_HANDSHAKE:
      return "SDK_ERR_HANDSHAKE";
    case SDK_ERR_RANGE:
      return "SDK_ERR_RANGE";
    default:
      return "unknown";
  }
}

/* What the code means, in words, lower case and without a full stop. */
static inline const char *tilechart_result_sentence(ResultCode code) {
  switch (code) {
    case SDK_OK:
      return "no error";
    case SDK_ERR_READ:
      return "the file is shorter than its tables say (cut or damaged)";
    case SDK_ERR_DATA:
      return "the tile data is damaged (checksum mismatch or broken compressed stream)";
    case SDK_ERR_MEMORY:
      return "the module ran out of memory";
    case SDK_ERR_OPEN:
      return "the file cannot be opened (missing, unreadable, or its path is too long)";
    case SDK_ERR_FORMAT:
      return "not a chart file of a supported kind and version, or its tile grid is too large";
    case SDK_ERR_TABLE:
      return "the module did not recognise the operation table it was given";
    case SDK_ERR_HANDSHAKE:
      return "the module refused the host's handshake (host and module do not match)";
    case SDK_ERR_RANGE:
      return "the tile position lies outside the chart's grid";
    default:
      return "the module reported an unknown result";
  }
}

#endif /* TILECHART_RESULT_TEXT_H */
