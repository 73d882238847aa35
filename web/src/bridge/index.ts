// The page's only way to the native side.
export * from './types';
export * from './commands';
export * from './events';
export * from './window';
export { errorText } from './shell';
export { takeStartData, type StartData, type StartDocument } from './start';
