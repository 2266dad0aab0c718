// Reading one file of a model through its sprite address, with the texts
// that name what failed and where.

async function request(url: string, label: string): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch (err) {
    throw new Error(`could not read ${label} (${String(err)}) — ${url}`);
  }
  if (!response.ok) throw new Error(`${label} returned ${response.status} — ${url}`);
  return response;
}

async function readToEnd<T>(read: () => Promise<T>, url: string, label: string): Promise<T> {
  try {
    return await read();
  } catch (err) {
    throw new Error(`${label} could not be read to the end (${String(err)}) — ${url}`);
  }
}

export async function fetchJson(url: string, label = "file"): Promise<unknown> {
  const response = await request(url, label);
  const text = await readToEnd(() => response.text(), url, label);
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new Error(`${label} is not valid JSON (${String(err)}) — ${url}`);
  }
}

export async function fetchBytes(url: string, label: string): Promise<ArrayBuffer> {
  const response = await request(url, label);
  return readToEnd(() => response.arrayBuffer(), url, label);
}

/** The body of a 2xx answer, null for any other status; a failed request rejects. */
export async function fetchOptionalBytes(url: string): Promise<ArrayBuffer | null> {
  const response = await fetch(url);
  return response.ok ? response.arrayBuffer() : null;
}
