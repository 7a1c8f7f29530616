#include "NDXMLDictionaryParser.h"

#include <libxml/parser.h>

#include <algorithm>
#include <memory>

namespace {

struct ParserContextDeleter
{
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};
using ParserContext = std::unique_ptr<xmlParserCtxt, ParserContextDeleter>;

QString fromXml(const unsigned char *text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text));
}

QString fromXml(const unsigned char *begin, const unsigned char *end)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(begin), end - begin);
}

// libxml2 reports errors on stderr unless told otherwise; a malformed
// document is an ordinary outcome here. (A template, as the error's
// constness differs between libxml2 versions.)
template<typename Error>
void ignoreError(void *, Error *) {}

bool holdsOnlyText(const QVariantMap &node)
{
    return std::all_of(node.keyBegin(), node.keyEnd(), [](const QString &key) {
        return key == u"_text" || key == u"_name";
    });
}

// Stores a value under a key: as the value when there is none, as a list
// [existing, value] when there is one, appended when there is a list.
// Returns the index of the value when it went into a list, else -1.
qsizetype addValue(QVariantMap &node, const QString &key, const QVariant &value)
{
    const auto it = node.find(key);
    if (it == node.end()) {
        node.insert(key, value);
        return -1;
    }
    if (it->typeId() == QMetaType::QVariantList) {
        auto *list = static_cast<QVariantList *>(it->data());
        list->append(value);
        return list->size() - 1;
    }
    *it = QVariantList{*it, value};
    return 1;
}

} // namespace

NDXMLDictionaryParser::NDXMLDictionaryParser(const QString &text)
    : NDXMLDictionaryParser(text.toUtf8())
{
}

NDXMLDictionaryParser::NDXMLDictionaryParser(const QByteArray &data)
{
    // Only the callbacks below: libxml2's default SAX2 callbacks would take the
    // user data for a parser context. Without them, entities declared in a
    // document type are not expanded; the predefined ones and character
    // references are.
    xmlSAXHandler handler{};
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = &NDXMLDictionaryParser::onStartElement;
    handler.endElementNs = &NDXMLDictionaryParser::onEndElement;
    handler.characters = &NDXMLDictionaryParser::onCharacters;
    handler.cdataBlock = &NDXMLDictionaryParser::onCharacters;
    handler.ignorableWhitespace = &NDXMLDictionaryParser::onCharacters;
    handler.serror = &ignoreError;

    ParserContext context(xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr));
    if (!context)
        return;
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);

    constexpr qsizetype chunk = 1 << 20;
    for (qsizetype offset = 0; offset < data.size(); offset += chunk) {
        const int length = int(std::min(chunk, data.size() - offset));
        if (xmlParseChunk(context.get(), data.constData() + offset, length, 0) != 0)
            return; // stopped by malformed input: keep what was built
    }
    xmlParseChunk(context.get(), nullptr, 0, 1);
}

void NDXMLDictionaryParser::onStartElement(void *context, const unsigned char *localName,
                                           const unsigned char *prefix, const unsigned char *,
                                           int, const unsigned char **, int attributeCount, int,
                                           const unsigned char **attributes)
{
    auto *self = static_cast<NDXMLDictionaryParser *>(context);
    QString name = fromXml(localName);
    if (prefix)
        name = fromXml(prefix) + u':' + name;

    // Five pointers per attribute: local name, prefix, URI, value begin, value end.
    QList<QPair<QString, QString>> pairs;
    for (int i = 0; i < attributeCount; ++i) {
        const unsigned char **attribute = attributes + 5 * i;
        QString attributeName = fromXml(attribute[0]);
        if (attribute[1])
            attributeName = fromXml(attribute[1]) + u':' + attributeName;
        pairs.append({attributeName, fromXml(attribute[3], attribute[4])});
    }
    self->startElement(name, pairs);
}

void NDXMLDictionaryParser::onEndElement(void *context, const unsigned char *, const unsigned char *,
                                         const unsigned char *)
{
    static_cast<NDXMLDictionaryParser *>(context)->endElement();
}

void NDXMLDictionaryParser::onCharacters(void *context, const unsigned char *characters, int length)
{
    static_cast<NDXMLDictionaryParser *>(context)->m_text
        += fromXml(characters, characters + length);
}

QVariantMap &NDXMLDictionaryParser::topNode()
{
    QVariantMap *node = &*m_root;
    for (const Slot &slot : std::as_const(m_stack)) {
        QVariant &value = (*node)[slot.key];
        if (slot.listIndex >= 0)
            node = static_cast<QVariantMap *>((*static_cast<QVariantList *>(value.data()))[slot.listIndex].data());
        else
            node = static_cast<QVariantMap *>(value.data());
    }
    return *node;
}

void NDXMLDictionaryParser::textEnd()
{
    const QString text = m_text.trimmed();
    m_text.clear();
    if (text.isEmpty() || !m_rootOpen)
        return;
    addValue(topNode(), QStringLiteral("_text"), text);
}

void NDXMLDictionaryParser::startElement(const QString &name, const QList<QPair<QString, QString>> &attributes)
{
    textEnd();
    QVariantMap node;
    if (!m_root)
        node.insert(QStringLiteral("_name"), name);
    for (const auto &[attributeName, value] : attributes)
        node.insert(attributeName, value);

    if (!m_root) {
        m_root = node;
        m_rootOpen = true;
        return;
    }
    if (!m_rootOpen)
        return; // content after the root element: not well-formed, nothing to attach to
    const qsizetype index = addValue(topNode(), name, node);
    m_stack.append({name, index});
}

void NDXMLDictionaryParser::endElement()
{
    textEnd();
    if (m_stack.isEmpty()) {
        m_rootOpen = false; // the root is never collapsed
        return;
    }
    const QVariantMap node = topNode();
    const Slot slot = m_stack.takeLast();
    if (!holdsOnlyText(node) || !node.contains(QStringLiteral("_text")))
        return;

    // An element with nothing but text is replaced by its text.
    const QVariant text = node.value(QStringLiteral("_text"));
    const QString joined = text.typeId() == QMetaType::QVariantList ? text.toStringList().join(u'\n')
                                                                      : text.toString();
    QVariant &value = topNode()[slot.key];
    if (slot.listIndex >= 0)
        (*static_cast<QVariantList *>(value.data()))[slot.listIndex] = joined;
    else
        value = joined;
}
