// Service errors: the SQL error a statement fails with, and the HTTP error bodies of the REST API.

// A failed statement: error class, message, SQLSTATE.
export class SqlError extends Error {
  constructor(message, sqlState, errorCode = 'BAD_REQUEST') {
    super(message);
    this.sqlState = sqlState;
    this.errorCode = errorCode;
  }
}

// An HTTP-level failure with the service's error code.
export class HttpError extends Error {
  constructor(status, errorCode, message, extra = {}) {
    super(message);
    this.status = status;
    this.errorCode = errorCode;
    this.extra = extra;
  }
}

export const badRequest = (msg) => new HttpError(400, 'INVALID_PARAMETER_VALUE', msg);
export const notFound = (msg) => new HttpError(404, 'RESOURCE_DOES_NOT_EXIST', msg);

// Both shapes the service uses for non-2xx bodies: the flat record and the record wrapped in "error".
export function errorBody(shape, errorCode, message, sqlState) {
  const record = { error_code: errorCode, message };
  if (sqlState) record.sql_state = sqlState;
  return shape === 'wrapped' ? { error: record } : record;
}

// DuckDB reports "<Kind> Error: text"; each rule maps kind and text to an error class and SQLSTATE.
const RULES = [
  [/^Parser Error/i, 'PARSE_SYNTAX_ERROR', '42601'],
  [/^Catalog Error: Table with name .* does not exist/is, 'TABLE_OR_VIEW_NOT_FOUND', '42P01'],
  [/^Catalog Error: (Scalar|Table|Aggregate|Macro)? ?Function with name .* does not exist/is, 'UNRESOLVED_ROUTINE', '42883'],
  [/^Catalog Error: .*already exists/is, 'TABLE_OR_VIEW_ALREADY_EXISTS', '42P07'],
  [/^Catalog Error: .*(schema|catalog)/is, 'SCHEMA_NOT_FOUND', '3F000'],
  [/^Catalog Error/i, 'TABLE_OR_VIEW_NOT_FOUND', '42P01'],
  [/^Binder Error: Referenced column .* not found/is, 'UNRESOLVED_COLUMN', '42703'],
  [/^Binder Error: No function matches/is, 'DATATYPE_MISMATCH', '42883'],
  [/^Binder Error/i, 'ANALYSIS_EXCEPTION', '42000'],
  [/^Conversion Error: .*out of range/is, 'CAST_OVERFLOW', '22003'],
  [/^Conversion Error/i, 'CAST_INVALID_INPUT', '22P02'],
  [/^Out of Range Error/i, 'ARITHMETIC_OVERFLOW', '22003'],
  [/^Invalid Input Error/i, 'INVALID_PARAMETER_VALUE', '22023'],
  [/^Constraint Error: NOT NULL/i, 'NOT_NULL_CONSTRAINT_VIOLATION', '23502'],
  [/^Constraint Error/i, 'DUPLICATE_KEY', '23505'],
  [/^Not implemented Error/i, 'UNSUPPORTED_FEATURE', '0A000'],
  [/^Permission Error/i, 'INSUFFICIENT_PERMISSIONS', '42501'],
  [/^(Transaction|TransactionContext) Error/i, 'TRANSACTION_ERROR', '25000'],
  [/^Out of Memory Error/i, 'OUT_OF_MEMORY', '53200'],
];

export function fromDuckError(e) {
  const raw = String(e?.message ?? e);
  // Keep only the first line of DuckDB's text; the caret diagram is noise for a client.
  const text = raw.split('\n\n')[0].replace(/\n/g, ' ').trim();
  for (const [re, cls, state] of RULES) {
    if (re.test(text)) return new SqlError(`[${cls}] ${text} SQLSTATE: ${state}`, state);
  }
  return new SqlError(`[INTERNAL_ERROR] ${text} SQLSTATE: XX000`, 'XX000', 'INTERNAL_ERROR');
}

export function sqlError(cls, text, state) {
  return new SqlError(`[${cls}] ${text} SQLSTATE: ${state}`, state);
}
