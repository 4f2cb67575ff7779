/// <reference types="node" />
// Types of the libcall package: C functions of shared libraries called in a
// process of their own, every call a Promise.

/** A JavaScript value for a C value: see the package's README for the mapping. */
export type Value =
  | number | bigint | boolean | string | null
  | Buffer | ArrayBufferView | ArrayBuffer
  | Value[] | Memory | Callback | Struct | { [field: string]: Value }
  | ((...args: any[]) => any);

/** A libcall type description: a type name, or a record's description. */
export type DataType = string | { struct: FieldDescription[] } | { union: FieldDescription[] } | StructClass;

export interface FieldDescription {
  name?: string;
  data_type: DataType;
  count?: number;
  bits?: number;
  align?: number;
}

/** A parameter or result as libcall describes it. */
export interface Description {
  data_type: DataType | { function: FunctionSignature };
  is_pointer?: boolean;
  is_in?: boolean;
  count?: number | string | null;
  encoding?: 'base64';
  is_text?: boolean;
  name?: string;
  [member: string]: unknown;
}

export interface FunctionSignature {
  params: Description[];
  return_type: Description | '';
}

export interface SessionOptions {
  /** The program: a path, or a command array with an emulator first. Found as findProgram() says when left out. */
  program?: string | string[];
  /** Start a new process after one ends, and declare again what was declared. */
  restart?: boolean;
  /** Where the process's standard error goes: Node's own when left out, a stream, a descriptor, or null. */
  stderr?: { write(chunk: Buffer): unknown } | number | null;
  /** The folder the process runs in. */
  cwd?: string;
  /** Given what a callback called between calls threw; printed to standard error by default. */
  callbackError?: (error: unknown) => void;
  /** Seconds a request may run: past it the process ends (status 3) and its call rejects with SessionEnded. */
  timeout?: number;
  /** The process's resource limits: bytes, seconds, descriptors. */
  ulimit?: { memory?: number; cpu?: number; files?: number; fsize?: number; core?: number };
  /** What the called code may reach, for the process's life. */
  sandbox?: { network?: boolean; read?: string[]; write?: string[]; exec?: boolean; fork?: boolean };
}

export interface Ending {
  /** The exit status, or null when a signal ended the process. */
  status: number | null;
  /** The signal's name ("SIGKILL"), or null. */
  signal: string | null;
}

export interface Layout {
  size: number;
  align: number;
  fields?: { name: string; offset: number; size: number; count?: number; bits?: number; bit_offset?: number }[];
}

export interface DeclareOptions {
  /** Each call resolves to { value, errno }: errno as the call left it (0 before it). */
  errno?: boolean;
  /** Seconds each call may run: past it the process ends (status 3) and the call rejects with SessionEnded. */
  timeout?: number;
}

/** A declared C function: called with one argument a parameter (outputs may be left out). */
export interface CFunction {
  (...args: Value[]): Promise<any>;
  /** Calls it once for each item (the argument itself for a function of one argument, else an array). */
  map(items: Iterable<any>): Promise<any[]>;
  readonly name: string;
  readonly library: Library;
  /** The C it was declared from: its prototype, or the header's name (or the text) that declared it. */
  readonly c: string;
  readonly params: Description[];
  readonly returnType: Description | '';
  readonly variadic: boolean;
  readonly errno: boolean;
  readonly timeout: number | null;
  readonly handle: number | null;
  readonly callsBack: boolean;
}

export class Library {
  readonly path: string;
  /** The function the C prototype declares, found in this library. */
  declare(c: string, options?: DeclareOptions): Promise<CFunction>;
  /** Everything the header declares, as the system's C preprocessor reads it, its functions found in this library. */
  include(header: string, options?: IncludeOptions): Promise<Header>;
  /** Everything the C text declares (many functions, structures, enumerations, constants), its functions found in this library. */
  cdef(c: string): Promise<Header>;
}

/** Libraries a header's functions are found in: a path or a Library, or an array of them tried in turn. */
export type Libraries = string | Library | (string | Library)[];

export interface IncludeOptions {
  /** Macros defined before the header is read (-DNAME=VALUE): a string or an integer each. */
  defines?: { [name: string]: string | number | bigint };
  /** The compiler's flags, each as given ("-I", "/opt/include"). */
  flags?: string[];
}

/** What a header holds that has no call meaning, or could not be declared, and why. */
export interface PassedOver {
  name: string;
  kind: 'function' | 'variable' | 'type' | 'assertion' | 'asm';
  why: string;
}

/**
 * What a header or a C text declares: its functions (async, as declare()
 * makes them), constants (numbers, BigInt past 2^53), macro aliases of
 * functions and structure classes are its properties; a name the Header
 * holds itself is in its tables alone.
 */
export class Header {
  private constructor();
  /** The header's name, or the text. */
  readonly source: string;
  readonly libraries: Library[];
  readonly functions: { readonly [name: string]: CFunction };
  readonly constants: { readonly [name: string]: number | bigint };
  /** Each macro that names a declared function: that function's name. */
  readonly aliases: { readonly [name: string]: string };
  /** The structures' classes, by C name ("struct z_stream_s", "z_stream"). */
  readonly types: { readonly [name: string]: StructClass };
  /** The functions no library given exports. */
  readonly notFound: readonly string[];
  readonly passedOver: readonly PassedOver[];
  /** A declared name: a function, a constant or a structure class. */
  readonly [name: string]: any;
}

/** Room in the session's process, reached by address. */
export class Memory {
  readonly address: bigint;
  readonly dataType: DataType;
  readonly count: number | null;
  readonly owned: boolean;
  readonly freed: boolean;
  size(): Promise<number>;
  read(): Promise<any>;
  readText(): Promise<string>;
  write(value: Value): Promise<void>;
  bytes(): Promise<Buffer>;
  field(name: string): Promise<Memory>;
  free(): Promise<void>;
}

/** A callback that lives until free() or the session's end. */
export class Callback {
  readonly name: string;
  readonly address: bigint;
  readonly function: FunctionSignature;
  readonly freed: boolean;
  free(): Promise<void>;
}

/** The base of the classes that session.struct() makes. */
export class Struct {
  constructor(values?: { [field: string]: Value });
  [field: string]: any;
}

export interface StructClass {
  new (values?: { [field: string]: Value }): Struct;
  readonly fields: readonly string[];
  readonly typeName: string;
  readonly description: FieldDescription[];
}

export class Session {
  /** The process's id. */
  readonly pid: number;
  library(path: string): Library;
  struct(c: string): Promise<StructClass>;
  /** Everything the header declares, as the system's C preprocessor reads it, its functions found in `libraries`. */
  include(header: string, libraries: Libraries, options?: IncludeOptions): Promise<Header>;
  /** Everything the C text declares; without libraries, its types and constants alone. */
  cdef(c: string, libraries?: Libraries | null): Promise<Header>;
  alloc(dataType: DataType, count?: number | null, value?: Value): Promise<Memory>;
  at(address: bigint, dataType: DataType, count?: number | null): Memory;
  callback(signature: string | FunctionSignature, fn: (...args: any[]) => any): Promise<Callback>;
  layout(dataType: DataType): Promise<Layout>;
  /** Ends the session; a call still running after `timeout` ms is ended with its process. */
  close(options?: { timeout?: number }): Promise<Ending>;
  /** Ends the process at once. */
  kill(): Promise<Ending>;
  [Symbol.asyncDispose](): Promise<void>;
}

/** Starts a session. */
export function session(options?: SessionOptions): Promise<Session>;

/** The command that starts libcall. */
export function findProgram(program?: string | string[], options?: { installed?: string | null }): string[];

export class LibcallError extends Error {}
export class ProgramNotFound extends LibcallError {}
export class CallFailed extends LibcallError {
  readonly place: string | null;
  readonly argument: number | null;
}
export class SessionEnded extends LibcallError {
  readonly status: number | null;
  readonly signal: string | null;
  readonly error: string | null;
  readonly request: unknown;
  answers: unknown[];
  restarted: boolean;
}

export const version: string;

declare const libcall: {
  session: typeof session;
  Session: typeof Session;
  Library: typeof Library;
  Header: typeof Header;
  Memory: typeof Memory;
  Callback: typeof Callback;
  Struct: typeof Struct;
  CallFailed: typeof CallFailed;
  SessionEnded: typeof SessionEnded;
  ProgramNotFound: typeof ProgramNotFound;
  LibcallError: typeof LibcallError;
  findProgram: typeof findProgram;
  version: string;
};
export default libcall;
