// SPDX-License-Identifier: BSD-2-Clause
// Types of the orba reader package.

/** Where the bytes come from: memory, a Blob or File, or a URL read with HTTP Range requests. */
export type Source = ArrayBuffer | ArrayBufferView | Blob | URL | string | CustomSource;

/** A source of one's own: exactly len bytes at pos, or null / a rejection. */
export interface CustomSource {
  readSync(pos: number, len: number): Uint8Array | null;
  read(pos: number, len: number): Promise<Uint8Array>;
}

export interface OpenOptions {
  /** Key text of the only signer to accept; unsigned archives are refused too. */
  signer?: string | null;
  /** Check a signed archive's signature at open (default true). false: chunk CRC-32s only. */
  checkSignature?: boolean;
  /** Ignore a block index: check the signature over the whole file at open (default false). */
  fullCheck?: boolean;
  /** HTTP sources: the fetch to use (default globalThis.fetch). */
  fetch?: typeof fetch;
  /** HTTP sources: extra request headers. */
  headers?: Record<string, string>;
  /** HTTP sources: bytes of fetched ranges kept (default 4 MiB). */
  cacheBytes?: number;
}

/**
 * unsigned; verified (the signature over the whole file checked at open, reads held to what it saw);
 * lazy (the signed block index checked at open, each block checked against it when read);
 * unchecked (signed, CRC-32s only).
 */
export type SignatureState = 'unsigned' | 'verified' | 'lazy' | 'unchecked';
/** How the open checked the archive: not at all, the whole file, the signed block index, an unsigned index. */
export type CheckMode = 'none' | 'whole-file' | 'index' | 'unsigned-index';

export interface Member {
  name: string;
  group: string;
  size: number;
  /** Bytes of the member's chunk payloads in the archive (as tester lists them). */
  packedSize: number;
  /** 64 KiB chunks the member is cut into. */
  chunkCount: number;
  mtime: Date;
  crc32: number;
  index: number;
}

export type DirEntry =
  | ({ type: 'file'; path: string } & Member)
  | { type: 'dir'; name: string; path: string };

export interface SourceStats {
  requests: number;
  bytes: number;
}

export type OrbaErrorName = 'truncated' | 'not_archive' | 'damaged_header' | 'damaged_directory' | 'damaged_data'
  | 'signature_invalid' | 'not_signed' | 'other_signer' | 'changed' | 'not_found' | 'io' | 'out_of_memory'
  | 'bad_argument' | 'unknown';

export declare class OrbaError extends Error {
  readonly name: 'OrbaError';
  /** The reader's name of the failure (orba_error_name): truncated, not_archive, damaged_header,
   * damaged_directory, damaged_data, signature_invalid, not_signed, other_signer, changed,
   * not_found, io (the source failed: HTTP error, no ranges), out_of_memory, bad_argument. */
  readonly code: OrbaErrorName;
}

export declare class Archive {
  readonly author: string;
  readonly title: string;
  readonly comment: string;
  /** The signer's key text, null for an unsigned archive. */
  readonly signer: string | null;
  /** True when the signature was checked at open (over the whole file or through the signed index). */
  readonly verified: boolean;
  readonly checkMode: CheckMode;
  readonly signatureState: SignatureState;
  /** HTTP sources: requests made and bytes fetched so far; null otherwise. */
  readonly stats: SourceStats | null;
  list(): Member[];
  stat(name: string): Member;
  listDir(path?: string): DirEntry[];
  read(name: string, range?: { offset?: number; length?: number }): Promise<Uint8Array>;
  close(): void;
}

export declare function open(source: Source, options?: OpenOptions): Promise<Archive>;
export declare function version(): Promise<string>;

export declare class MemorySource implements CustomSource {
  constructor(bytes: Uint8Array);
  readSync(pos: number, len: number): Uint8Array | null;
  read(pos: number, len: number): Promise<Uint8Array>;
}
export declare class BlobSource implements CustomSource {
  constructor(blob: Blob);
  readSync(pos: number, len: number): Uint8Array | null;
  read(pos: number, len: number): Promise<Uint8Array>;
}
export declare class HttpSource implements CustomSource {
  constructor(url: string | URL, options?: Pick<OpenOptions, 'fetch' | 'headers' | 'cacheBytes'>);
  readonly url: string;
  readonly stats: SourceStats;
  readSync(pos: number, len: number): Uint8Array | null;
  read(pos: number, len: number): Promise<Uint8Array>;
}
