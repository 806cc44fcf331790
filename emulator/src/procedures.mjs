// Stored procedures of the emulated warehouse. DuckDB has none, so the emulator keeps a registry of
// its own (the sample procedures, plus those tests add through the control API) and answers the
// information_schema.routines / parameters queries the catalog functions send from it.
import { sqlError } from './errors.mjs';
import { STRING_SPEC, INT_SPEC } from './types.mjs';

const SAMPLE_PROCEDURES = [
  {
    catalog: 'samples', schema: 'demo', name: 'add_customer', comment: 'Adds a customer and returns its id',
    parameters: [
      { name: 'name', mode: 'IN', dataType: 'STRING', octetLength: 1024 },
      { name: 'country', mode: 'IN', dataType: 'STRING', octetLength: 8 },
      { name: 'customer_id', mode: 'OUT', dataType: 'INT', precision: 10, scale: 0 },
    ],
  },
  {
    catalog: 'samples', schema: 'demo', name: 'order_total', comment: null,
    parameters: [
      { name: 'order_id', mode: 'IN', dataType: 'BIGINT', precision: 19, scale: 0 },
      { name: 'total', mode: 'INOUT', dataType: 'DECIMAL', precision: 10, scale: 2, comment: 'sum of the amounts' },
    ],
  },
];

const MODES = new Set(['IN', 'OUT', 'INOUT']);

function checkProcedure(spec) {
  const bad = (msg) => new Error(`procedure: ${msg}`);
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) throw bad('must be a JSON object');
  for (const k of ['catalog', 'schema', 'name']) if (typeof spec[k] !== 'string' || !spec[k]) throw bad(`needs '${k}'`);
  const parameters = spec.parameters ?? [];
  if (!Array.isArray(parameters)) throw bad("'parameters' must be an array");
  for (const p of parameters) {
    if (typeof p?.name !== 'string' || !MODES.has(p.mode) || typeof p.dataType !== 'string') {
      throw bad('each parameter needs name, mode (IN, OUT, INOUT) and dataType');
    }
  }
  return {
    catalog: spec.catalog, schema: spec.schema, name: spec.name, comment: spec.comment ?? null,
    parameters: parameters.map((p) => ({ ...p })),
  };
}

export class ProcedureRegistry {
  constructor() { this.reset(); }

  reset() { this.procedures = SAMPLE_PROCEDURES.map(checkProcedure); }

  add(spec) {
    const procedure = checkProcedure(spec);
    this.procedures.push(procedure);
    return procedure;
  }
}

// ---- the two queries ----

const CATALOG = '(system|`(?:[^`]|``)*`)';
// A string literal as the warehouse reads it: doubled quotes and backslash escapes.
const LIT = "'((?:[^'\\\\]|''|\\\\.)*)'";
const like = (column) => `(?:\\s+AND\\s+${column}\\s+LIKE\\s+${LIT})?`;

const PROCEDURES = new RegExp(
  `^\\s*SELECT\\s+routine_catalog\\s*,\\s*routine_schema\\s*,\\s*routine_name\\s*,\\s*comment\\s*,\\s*specific_name\\s+`
  + `FROM\\s+${CATALOG}\\.information_schema\\.routines\\s+WHERE\\s+routine_type\\s*=\\s*'PROCEDURE'`
  + `${like('routine_schema')}${like('routine_name')}\\s+ORDER\\s+BY\\s+routine_catalog\\s*,\\s*routine_schema\\s*,\\s*routine_name\\s*;?\\s*$`,
  'is');

const PROCEDURE_COLUMNS = new RegExp(
  `^\\s*SELECT\\s+p\\.specific_catalog\\s*,.*?\\s+FROM\\s+${CATALOG}\\.information_schema\\.parameters\\s+p\\s+`
  + `JOIN\\s+${CATALOG}\\.information_schema\\.routines\\s+r\\s+ON\\s+.*?\\s+WHERE\\s+r\\.routine_type\\s*=\\s*'PROCEDURE'`
  + `${like('p\\.specific_schema')}${like('p\\.specific_name')}${like('p\\.parameter_name')}`
  + `\\s+ORDER\\s+BY\\s+p\\.specific_catalog\\s*,\\s*p\\.specific_schema\\s*,\\s*p\\.specific_name\\s*,\\s*p\\.ordinal_position\\s*;?\\s*$`,
  'is');

const catalogOf = (text) => (text === 'system' ? undefined : text.slice(1, -1).replace(/``/g, '`'));
const literal = (text) => (text === undefined ? undefined : text.replace(/''/g, "'").replace(/\\(.)/gs, '$1'));

// The procedure queries the catalog functions send; null for anything else.
export function parseProcedureQuery(sql) {
  let m = PROCEDURES.exec(sql);
  if (m) return { kind: 'procedures', catalog: catalogOf(m[1]), schemaPattern: literal(m[2]), namePattern: literal(m[3]) };
  m = PROCEDURE_COLUMNS.exec(sql);
  if (m) {
    return {
      kind: 'procedure_columns', catalog: catalogOf(m[1]), schemaPattern: literal(m[3]), namePattern: literal(m[4]),
      columnPattern: literal(m[5]),
    };
  }
  return null;
}

// SQL LIKE: "%" any run, "_" one character, a backslash makes the next character literal; case matters.
export function likeRegex(pattern) {
  if (pattern === undefined) return null;
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\' && i + 1 < pattern.length) out += pattern[++i].replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
    else if (c === '%') out += '.*';
    else if (c === '_') out += '.';
    else out += c.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
  }
  return new RegExp(`^${out}$`, 's');
}

const ok = (re, text) => !re || re.test(text);
const S = STRING_SPEC;
const I = INT_SPEC;

// Answers a parsed procedure query from the registry: { names, specs, rows }.
export async function answerProcedureQuery(request, registry, engine) {
  if (request.catalog !== undefined && !(await engine.hasCatalog(request.catalog))) {
    throw sqlError('TABLE_OR_VIEW_NOT_FOUND',
      `The table or view \`${request.catalog}\`.\`information_schema\`.\`routines\` cannot be found.`, '42P01');
  }
  const schemaRe = likeRegex(request.schemaPattern);
  const nameRe = likeRegex(request.namePattern);
  const procedures = registry.procedures
    .filter((p) => (request.catalog === undefined || p.catalog === request.catalog) && ok(schemaRe, p.schema) && ok(nameRe, p.name))
    .sort((a, b) => (a.catalog + '\0' + a.schema + '\0' + a.name).localeCompare(b.catalog + '\0' + b.schema + '\0' + b.name));
  if (request.kind === 'procedures') {
    return {
      names: ['routine_catalog', 'routine_schema', 'routine_name', 'comment', 'specific_name'],
      specs: [S, S, S, S, S],
      rows: procedures.map((p) => [p.catalog, p.schema, p.name, p.comment, p.name]),
    };
  }
  const columnRe = likeRegex(request.columnPattern);
  const rows = [];
  for (const p of procedures) {
    p.parameters.forEach((param, i) => {
      if (!ok(columnRe, param.name)) return;
      rows.push([p.catalog, p.schema, p.name, param.name, param.mode, param.isResult ? 'YES' : 'NO', param.dataType,
        param.precision ?? null, param.scale ?? null, param.octetLength ?? null, i + 1, param.comment ?? null]);
    });
  }
  return {
    names: ['specific_catalog', 'specific_schema', 'specific_name', 'parameter_name', 'parameter_mode', 'is_result',
      'data_type', 'numeric_precision', 'numeric_scale', 'character_octet_length', 'ordinal_position', 'comment'],
    specs: [S, S, S, S, S, S, S, I, I, I, I, S],
    rows,
  };
}
