#!/usr/bin/python3
"""Checks every answer the API tests recorded against the API's OpenAPI document.

usage: check-api-answers.py openapi.json answers.jsonl

Each answer's path is matched to the document's path (literal segments before captures), its method's
operation gives the schema for its status (or "default"), and a JSON body is validated against it.
Answers to paths or methods the document does not name (404, 405) and refusals before routing (401,
413) must be the one error shape. Exits 77 (skipped) when no answers were recorded.
"""
import json
import re
import sys

import jsonschema

ERROR_STATUSES_BEFORE_ROUTING = {401, 405, 413}


def main():
    document_path, answers_path = sys.argv[1], sys.argv[2]
    with open(document_path, encoding="utf-8") as f:
        document = json.load(f)
    try:
        with open(answers_path, encoding="utf-8") as f:
            answers = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        print("no answers recorded in", answers_path)
        return 77
    components = document["components"]
    validator_class = jsonschema.Draft202012Validator

    def check(schema, body):
        root = {"$schema": "https://json-schema.org/draft/2020-12/schema", "allOf": [schema],
                "components": components}
        return [e.message for e in validator_class(root).iter_errors(body)]

    error_schema = {"$ref": "#/components/schemas/Error"}
    templates = []
    for template, item in document["paths"].items():
        parts = template.split("/")
        pattern = "^" + "/".join("[^/]*" if re.fullmatch(r"\{\w+\}", p) else re.escape(p) for p in parts) + "$"
        literal = sum(1 for p in parts if not re.fullmatch(r"\{\w+\}", p))
        templates.append((re.compile(pattern), literal, template, item))

    failures, checked, by_route = [], 0, set()
    for answer in answers:
        method, path, status = answer["method"].lower(), answer["path"], answer["status"]
        where = f'{answer["method"]} {path} {status}'
        if "unparsed" in answer:
            failures.append(f"{where}: JSON type but no JSON: {answer['unparsed']!r}")
            continue
        fits = [t for t in templates if t[0].match(path) and method in t[3]]
        if status in ERROR_STATUSES_BEFORE_ROUTING or not fits:
            schema = error_schema
            if status < 400:
                failures.append(f"{where}: the document names no such operation")
                continue
        else:
            _, _, template, item = max(fits, key=lambda t: t[1])
            by_route.add((template, method))
            responses = item[method]["responses"]
            response = responses.get(str(status), responses.get("default"))
            if response is None:
                failures.append(f"{where}: status not in the document")
                continue
            content = response.get("content", {})
            type_name = answer["type"].split(";")[0].strip()
            if type_name not in content and "*/*" not in content:
                failures.append(f"{where}: content type {answer['type']} not in the document")
                continue
            media = content.get(type_name)
            if type_name != "application/json" or media is None:
                checked += 1
                continue
            schema = media["schema"]
        if not answer["type"].startswith("application/json"):
            failures.append(f"{where}: an error must be JSON, was {answer['type']}")
            continue
        for message in check(schema, answer["body"]):
            failures.append(f"{where}: {message}")
        checked += 1
    print(f"{checked} answers checked over {len(by_route)} operations; {len(failures)} do not match")
    for failure in failures[:50]:
        print("  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
