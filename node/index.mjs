// The ES module entry: the same package as require('libcall').
import libcall from './lib/index.js';

export const {
  session, Session, Library, Header, Memory, Callback, Struct,
  CallFailed, SessionEnded, ProgramNotFound, LibcallError, findProgram, version,
} = libcall;
export default libcall;
