// The built-in "samples" catalog: small tables covering every column type (with NULLs, unicode,
// wide decimals and time zones) for tests and the demo, plus range()-based generators of large
// results for benchmarks.

const STATEMENTS = [
  `ATTACH ':memory:' AS samples`,
  `CREATE SCHEMA samples.demo`,
  `CREATE SCHEMA samples.bench`,
  `CREATE TABLE samples.demo.all_types (
     id INTEGER NOT NULL,
     c_tinyint TINYINT, c_smallint SMALLINT, c_int INTEGER, c_bigint BIGINT,
     c_float FLOAT, c_double DOUBLE,
     c_decimal DECIMAL(10,2), c_wide_decimal DECIMAL(38,10),
     c_string VARCHAR, c_binary BLOB, c_boolean BOOLEAN,
     c_date DATE, c_timestamp TIMESTAMPTZ, c_timestamp_ntz TIMESTAMP,
     c_interval_ds INTERVAL, c_interval_ym INTERVAL,
     c_array INTEGER[], c_struct STRUCT(a INTEGER, b VARCHAR), c_map MAP(VARCHAR, INTEGER))`,
  `INSERT INTO samples.demo.all_types VALUES
     (1, 1, 100, 1000, 10000000000, 1.5, 2.25, 12345.67, 1234567890123456789012345678.0123456789,
      'hello', '\\x00\\x01\\xFF'::BLOB, true, DATE '2024-01-15',
      TIMESTAMPTZ '2024-01-15 10:30:00.123456+00', TIMESTAMP '2024-01-15 10:30:00.123456',
      INTERVAL '1 day 02:03:04', INTERVAL '1 year 2 months',
      [1, 2, 3], {'a': 1, 'b': 'x'}, MAP {'k1': 1, 'k2': 2}),
     (2, -128, -32768, -2147483648, -9223372036854775808, -3.25, -1e300, -99999999.99,
      -9999999999999999999999999999.9999999999,
      'Grüße, 日本語 and 🎉', ''::BLOB, false, DATE '1969-12-31',
      TIMESTAMPTZ '1999-12-31 23:59:59.999999-08', TIMESTAMP '1900-01-01 00:00:00',
      INTERVAL '-3 days', INTERVAL '-1 year',
      [], {'a': NULL, 'b': 'ü'}, MAP {}),
     (3, 127, 32767, 2147483647, 9223372036854775807, 3.4e38, 1.7976931348623157e308, 0.01,
      0.0000000001, '', '\\x41'::BLOB, NULL, DATE '9999-12-31',
      TIMESTAMPTZ '2038-01-19 03:14:07+05:30', TIMESTAMP '2262-04-11 23:47:16.854775',
      INTERVAL '00:00:00.5', INTERVAL '0 months',
      [NULL, 7], NULL, MAP {'z': NULL}),
     (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
      NULL, NULL, NULL, NULL, NULL)`,
  // Foreign keys must stay inside one database: create the related tables from within it.
  `USE samples.demo`,
  `CREATE TABLE samples.demo.customers (
     customer_id INTEGER PRIMARY KEY, name VARCHAR NOT NULL, country VARCHAR, signup_date DATE,
     lifetime_value DECIMAL(12,2))`,
  `INSERT INTO samples.demo.customers VALUES
     (1, 'Ada Lovelace', 'GB', DATE '2020-03-01', 1520.50),
     (2, 'Alan Turing', 'GB', DATE '2021-07-12', 310.00),
     (3, 'Grace Hopper', 'US', DATE '2019-11-30', 9800.25),
     (4, 'Émile Borel', 'FR', DATE '2022-02-02', NULL),
     (5, '李小龙', 'HK', NULL, 42.00)`,
  `CREATE TABLE samples.demo.orders (
     order_id BIGINT PRIMARY KEY, customer_id INTEGER REFERENCES customers (customer_id), ordered_at TIMESTAMPTZ, amount DECIMAL(10,2),
     status VARCHAR)`,
  `INSERT INTO samples.demo.orders
     SELECT i, 1 + (i % 5), TIMESTAMPTZ '2024-01-01 00:00:00+00' + INTERVAL (i * 37) MINUTE,
            ((i * 7919) % 100000) / 100.0, CASE i % 3 WHEN 0 THEN 'open' WHEN 1 THEN 'shipped' ELSE 'closed' END
     FROM range(1, 1001) t(i)`,
  // Large results on demand: SELECT * FROM samples.bench.generate_rows(n).
  `CREATE MACRO samples.bench.generate_rows(n) AS TABLE
     SELECT range AS id,
            range * 2 AS doubled,
            CAST(range % 1000 AS INTEGER) AS bucket,
            range / 3.0 AS ratio,
            CAST(range AS DECIMAL(18,2)) / 100 AS amount,
            'row-' || range AS label,
            TIMESTAMPTZ '2024-01-01 00:00:00+00' + to_microseconds(range * 1000) AS ts,
            range % 2 = 0 AS even
     FROM range(n)`,
  `CREATE VIEW samples.bench.rows_1k AS SELECT * FROM samples.bench.generate_rows(1000)`,
  `CREATE VIEW samples.bench.rows_100k AS SELECT * FROM samples.bench.generate_rows(100000)`,
  `CREATE VIEW samples.bench.rows_1m AS SELECT * FROM samples.bench.generate_rows(1000000)`,
  `CREATE VIEW samples.bench.rows_10m AS SELECT * FROM samples.bench.generate_rows(10000000)`,
];

export async function createSampleCatalog(connection) {
  const current = (await (await connection.run('SELECT current_database(), current_schema()')).getRowsJS())[0];
  for (const sql of STATEMENTS) await connection.run(sql);
  await connection.run(`USE "${current[0]}"."${current[1]}"`);
}
