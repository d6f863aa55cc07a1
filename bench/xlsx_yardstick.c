/* xlsx_yardstick: the XLSX yardstick of `scripts/bench xlsx`.
 *
 *   xlsx_yardstick IN.csv OUT.xlsx
 *
 * Writes the cells of a CSV file (sdcdump's CSV of a sheet) as one worksheet
 * with libxlsxwriter in its constant-memory mode, the way a program that
 * writes large workbooks with that library does: a field that is a number
 * throughout becomes a number cell, any other a string cell, an empty field
 * no cell. Prints the seconds spent writing the workbook (after the CSV is
 * read into memory) on standard output; the whole process's time is what
 * scripts/bench compares. Fields follow RFC 4180 (quotes, "" inside, line
 * breaks inside quotes).
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <xlsxwriter.h>

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static char *ReadAll(const char *path, size_t *size)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    size_t cap = 1 << 20, used = 0;
    char *data = malloc(cap + 1);
    /* Each turn reads into the room left or doubles it; ends at the file's end. */
    while (data != NULL) {
        size_t n = fread(data + used, 1, cap - used, f);
        used += n;
        if (used < cap) break;
        char *grown = realloc(data, cap * 2 + 1);
        if (grown == NULL) {
            free(data);
            data = NULL;
            break;
        }
        data = grown;
        cap *= 2;
    }
    int failed = ferror(f);
    fclose(f);
    if (data == NULL || failed) {
        free(data);
        return NULL;
    }
    data[used] = 0;
    *size = used;
    return data;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("usage: xlsx_yardstick IN.csv OUT.xlsx\n", stderr);
        return 2;
    }
    size_t size = 0;
    char *csv = ReadAll(argv[1], &size);
    if (csv == NULL) {
        fprintf(stderr, "xlsx_yardstick: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    const double start = Now();
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    lxw_workbook *workbook = workbook_new_opt(argv[2], &options);
    if (workbook == NULL) {
        fprintf(stderr, "xlsx_yardstick: %s: cannot create the workbook\n", argv[2]);
        return 1;
    }
    lxw_worksheet *sheet = workbook_add_worksheet(workbook, NULL);
    char *field = malloc(size + 1);
    if (field == NULL) return 1;
    lxw_row_t row = 0;
    lxw_col_t col = 0;
    size_t i = 0;
    /* Each turn takes one field and its separator: i only grows, so the loop
     * ends at the text's end. */
    while (i < size) {
        size_t n = 0;
        int quoted = csv[i] == '"';
        if (quoted) {
            i++;
            /* Ends at the closing quote or the text's end. */
            while (i < size) {
                if (csv[i] == '"') {
                    if (i + 1 < size && csv[i + 1] == '"') {
                        field[n++] = '"';
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                field[n++] = csv[i++];
            }
        }
        /* An unquoted field (or what follows a quoted one) up to its separator. */
        while (i < size && csv[i] != ',' && csv[i] != '\n' && csv[i] != '\r') field[n++] = csv[i++];
        field[n] = 0;
        if (n > 0) {
            char *end = NULL;
            double v = quoted ? 0 : strtod(field, &end);
            if (!quoted && end == field + n)
                worksheet_write_number(sheet, row, col, v, NULL);
            else
                worksheet_write_string(sheet, row, col, field, NULL);
        }
        if (i < size && csv[i] == '\r') i++;
        if (i < size && csv[i] == ',') {
            col++;
            i++;
        } else if (i < size && csv[i] == '\n') {
            row++;
            col = 0;
            i++;
        }
    }
    lxw_error rc = workbook_close(workbook);
    if (rc != LXW_NO_ERROR) {
        fprintf(stderr, "xlsx_yardstick: %s: %s\n", argv[2], lxw_strerror(rc));
        return 1;
    }
    printf("%.3f\n", Now() - start);
    free(field);
    free(csv);
    return 0;
}
