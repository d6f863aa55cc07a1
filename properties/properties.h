/*
 * properties.h - the document information and version list streams.
 *
 * Both are sent to the host once per document, on the first section, as
 * tagged runs: SOOpenTagged (kind, property, &property), one SOEmitChar per
 * character, SOCloseTagged (kind, 0xFFFFFFFF). Texts go out byte by byte as
 * they are read, with no character-set conversion; dates and times are
 * formatted into small caller buffers.
 *
 * A truncated stream: once a read has met the end of data, no further
 * character is sent and no further run is opened; a run in progress is closed.
 */
#ifndef SDC_PROPERTIES_H
#define SDC_PROPERTIES_H

#include <stdint.h>

#include "bufreader.h"
#include "sdc_state.h"

#define DATE_TEXT_SIZE 9  /* MM/DD/YY and a NUL */
#define TIME_TEXT_SIZE 9  /* HH:MM:SS and a NUL */
#define STAMP_TEXT_SIZE 21 /* YYYYY-MM-DDThh:mm:ss (a year has at most 5 digits) and a NUL */

/* The exact stamps: a property or version date's number + 0x1000, sent
 * after the properties (0x1017, 0x102E, 0x1021) or right after the version
 * entry's date (0x1038) as YYYY-MM-DDThh:mm:ss. */

/* Probe mode (mode not 0): returns the password flag byte and leaves the
 * reader where it was. Emit mode (mode 0): sends the properties, returns 0. */
uint8_t ReadDocumentInfo(BufReader *reader, uint32_t mode, ProcRecord *proc);

/* Sends the version entries of "VersionList". */
void ReadVersionList(BufReader *reader, ProcRecord *proc);

/* Reads a 32-bit date (year*10000 + month*100 + day) and writes MM/DD/YY; 1
 * when valid, else 0 and an empty text. */
int FormatDate(BufReader *reader, char text[DATE_TEXT_SIZE]);

/* Reads a 32-bit time (hour*1000000 + minute*10000 + second*100 + hundredths)
 * and writes HH:MM:SS; 1 when valid, else 0 and an empty text. */
int FormatTime(BufReader *reader, char text[TIME_TEXT_SIZE]);

/* The date value v as MM/DD/YY, and the time value v as HH:MM:SS: the rules
 * of FormatDate and FormatTime for a value already read. */
int DateText(uint32_t v, char text[DATE_TEXT_SIZE]);
int TimeText(uint32_t v, char text[TIME_TEXT_SIZE]);

/* A stamp's date and time values as YYYY-MM-DDThh:mm:ss: the full year
 * (at least four digits), month and day as stored, the time when TimeText
 * takes it, else 00:00:00. 1 when the date is valid, else 0 and an empty
 * text. */
int StampText(uint32_t date, uint32_t time, char text[STAMP_TEXT_SIZE]);

/* Sends the decimal digits of value through SOEmitChar. */
void EmitDecimal(uint32_t value, ProcRecord *proc);

/* Runs shared by both streams. Each sends nothing once the reader has met
 * the end of data. */
/* length text bytes, read from the reader, as a run of property number. */
void SendTextRun(BufReader *reader, ProcRecord *proc, uint32_t kind, uint32_t number,
                 uint32_t length);
/* The date value read by FormatDate, as a run when it is valid; returns the
 * value read. */
uint32_t SendDateRun(BufReader *reader, ProcRecord *proc, uint32_t number);
/* A stamp as the run number + SO_PROP_EXACT when its date is valid. The
 * caller sends it only while no read has met the end of data. */
void SendStampRun(ProcRecord *proc, uint32_t number, uint32_t date, uint32_t time);

#endif /* SDC_PROPERTIES_H */
