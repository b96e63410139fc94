// The pieces of a small library that the library tests write: files with their directories, an
// image asset's metadata and a schema that checks a few members.

import { createHash } from 'node:crypto';
import { lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export function write(file, bytes) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, bytes);
}

// A valid image asset at "/images/<file>" scoped to "all", with the checksum of `media`; `extra`
// replaces or adds members.
export function metadata(id, file, media, extra = {}) {
  return {
    schemaVersion: 1,
    id,
    label: `見本 ${id}`,
    description: 'テスト用の素材です。',
    type: 'image',
    path: `/images/${file}`,
    accountScopes: ['all'],
    tags: ['ロゴ'],
    recommendedUses: [],
    avoidUses: [],
    aliases: [],
    technical: { bytes: media.length, format: 'png' },
    provenance: { sourceType: 'original', source: '撮影チーム', licenseStatus: 'verified' },
    origin: { account: 'acme', episodeIds: [] },
    checksum: { algorithm: 'sha256', value: sha256(media) },
    ...extra,
  };
}

export const schema = {
  $schema: 'http://json-schema.org/draft-07/schema#',
  type: 'object',
  required: ['id', 'label', 'path', 'checksum'],
  properties: { checksum: { type: 'object', properties: { value: { type: 'string', pattern: '^[0-9a-f]{64}$' } } } },
};

// A sidecar's or the catalog's bytes as the program writes them.
export const fileText = (value) => `${JSON.stringify(value, null, 2)}\n`;

// Every entry below the root by its relative path: kind, mode bits (unless `modes` is false: files
// the program publishes have other modes than those a test writes), bytes or link target.
export function treeHash(root, { modes = true } = {}) {
  const hash = createHash('sha256');
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const info = lstatSync(full);
      const kind = info.isSymbolicLink() ? 'l' : info.isDirectory() ? 'd' : info.isFile() ? 'f' : 'o';
      hash.update(`${path.relative(root, full)}\0${modes ? info.mode : kind}\0`);
      if (info.isSymbolicLink()) hash.update(readlinkSync(full));
      else if (info.isDirectory()) walk(full);
      else hash.update(readFileSync(full));
      hash.update('\0');
    }
  };
  walk(root);
  return hash.digest('hex');
}
